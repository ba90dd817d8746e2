// The settings text as the packer handles it: read from the author's file in whatever common
// encoding it was saved in, edited key by key, and written as the runtime expects it.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// Decodes an INI text to UTF-8: by its byte-order mark (UTF-8, UTF-16 LE/BE); without one, as
// UTF-16 when NUL bytes show it (their side gives the byte order), as UTF-8 when the bytes are
// valid UTF-8, and as the ANSI code page otherwise.
std::string DecodeConfigText(std::string_view bytes);

// Sets key to value in the last [Tolvane] section of text (the one the runtime reads):
// replaces the key's last line there, or adds a line at the end of that section, or adds the
// section at the end. Returns the text with CR LF line ends.
std::string SetConfigValue(std::string_view text, std::string_view key, std::string_view value);

// Removes every line of key from every [Tolvane] section of text (earlier sections and
// repeated lines included). Returns the text with CR LF line ends.
std::string DropConfigKey(std::string_view text, std::string_view key);

// True when the last [Tolvane] section of text has a line for key.
bool HasConfigValue(std::string_view text, std::string_view key);

// The bytes of the archive's "tv-config" entry: UTF-16 LE with its mark FF FE.
std::string EncodeConfigText(std::string_view utf8);

}  // namespace tolvane
