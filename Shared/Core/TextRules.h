// Byte-level text rules for names and settings lines, where only ASCII counts: blanks, line
// breaks, ASCII letter case and a name's extension. The settings store, the packer's settings
// editing, template names, archive names and URL schemes share them, so that each side reads a
// text exactly as the other writes it. Its neighbours: StrUtils (URL encoding, sizes, lists),
// Utf (encodings), UnicodeCase (letter case beyond ASCII), AnsiCodePage (the 8-bit code page).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Removes the characters with codes up to U+0020 (blanks and control characters) at both ends.
// They are single bytes in UTF-8, so a byte test cannot cut a character apart.
std::string_view TrimBlanks(std::string_view text);

// Splits text at CR LF, CR or LF. A final line break ends the last line; it does not open an
// empty one.
std::vector<std::string> SplitLines(std::string_view text);

// True when a and b are equal with ASCII letters compared without regard to case (as archive
// names and URL schemes are compared); every other byte must match exactly.
bool SameAscii(std::string_view a, std::string_view b);
// text with the ASCII letters A-Z in lower case; every other byte as it is.
constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string AsciiLower(std::string_view text);
// text with the ASCII letters a-z in upper case; every other byte as it is.
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string AsciiUpper(std::string_view text);

// The extension of a path or URL: from its last "." to the end, provided no "\" or ":" follows
// that "."; otherwise empty. A "/" does not end the search. Extensions compare exactly.
std::string_view ExtensionOf(std::string_view path);

}  // namespace tolvane
