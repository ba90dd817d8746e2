// Files, standard output and publications as the commands of tolvane-pack use them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "Runtime/Core/ExeHtmlSite.h"

namespace tolvane {

inline constexpr char kPackProgram[] = "tolvane-pack";

// The whole file; throws std::runtime_error with a sentence naming the file (and for a folder).
std::string ReadWholeFile(const std::filesystem::path& path);

inline std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Writes the whole file (mode 0644) under a temporary name in its folder, then renames it over
// path, so a reader never sees half of it; throws std::runtime_error naming the file.
void WriteWholeFile(const std::filesystem::path& path, std::string_view bytes);

// Writes bytes to standard output and flushes it; throws std::runtime_error when that fails.
void WriteStdout(std::string_view bytes);

// A name or value from a publication made safe to print on a terminal, one line whatever it
// holds: a backslash becomes "\\", a control character (U+0000..U+001F, U+007F..U+009F) becomes
// "\n", "\r", "\t" or "\xHH" (U+0080..U+009F as "\u00HH"), a character utf::ReordersOrBreaksText
// names becomes "\uHHHH", and a byte that is not part of well-formed UTF-8 becomes "\xHH".
// Everything else is kept as it is.
std::string EscapeForTerminal(std::string_view text);

// Prints "tolvane-pack: message" on standard error, escaped as EscapeForTerminal does (a message
// names files, links and settings that come from a site or an archive).
void PackNotice(std::string_view message);

// PackNotice(message), then returns 1.
int PackError(const std::string& message);

// Opens a packed publication (an executable with a payload) or, for a file without the payload
// trailer, a plain ZIP archive, with the archive password. On failure returns nullptr and sets
// error to a sentence naming the file and the problem.
std::unique_ptr<TExeHtmlSite> OpenPublication(const std::string& path, std::string& error);

// OpenPublication that throws std::runtime_error with that sentence.
std::unique_ptr<TExeHtmlSite> OpenOrThrow(const std::string& path);

}  // namespace tolvane
