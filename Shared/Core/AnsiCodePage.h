// The ANSI code page of this platform: Windows-1252 with its five unassigned bytes mapped to
// U+0081, U+008D, U+008F, U+0090 and U+009D, so that every byte round-trips.
#pragma once

#include <string>
#include <string_view>

namespace tolvane::ansi {

// Bytes in the code page -> UTF-8 text.
std::string ToUtf8(std::string_view bytes);
// UTF-8 text -> bytes in the code page; characters the page lacks become "?".
std::string FromUtf8(std::string_view utf8);

}  // namespace tolvane::ansi
