// UTF-8 and UTF-16 conversions. Strings are UTF-8 inside the program; these helpers let code
// that follows UTF-16 rules (counting code units, reading UTF-16 files) work on them.
// Malformed input never fails: each bad sequence becomes U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane::utf {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at text[pos] and moves pos past it. A byte that does not start a
// well-formed sequence (overlong forms, surrogates and values above U+10FFFF included) gives
// U+FFFD and moves pos by one byte. pos must be < text.size().
char32_t NextCodePoint(std::string_view text, std::size_t& pos);
void AppendUtf8(std::string& out, char32_t cp);
bool IsValidUtf8(std::string_view text);
// How many code points NextCodePoint finds in text.
std::size_t CountCodePoints(std::string_view text);

// Characters that are not control characters yet change how the text around them shows: the
// bidirectional marks, embeddings, overrides and isolates (a name can show its end first), and
// the line and paragraph separators.
bool ReordersOrBreaksText(char32_t cp);

// UTF-8 <-> UTF-16 code units.
std::u16string ToUtf16(std::string_view utf8);
std::string FromUtf16(std::u16string_view utf16);  // unpaired surrogates give U+FFFD

// Bytes of a UTF-16 text (no byte-order mark) in the given byte order -> UTF-8. An odd last
// byte is dropped.
std::string FromUtf16Bytes(std::string_view bytes, bool bigEndian);
// UTF-8 -> UTF-16 LE bytes, without a byte-order mark.
std::string ToUtf16LeBytes(std::string_view utf8);

}  // namespace tolvane::utf
