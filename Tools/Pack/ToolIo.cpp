/*
 * Gives the packer's commands their input, output and messages, and opens a publication for them.
 * File and output helpers turn failures into exceptions with a readable sentence, while
 * OpenPublication reports through its error argument and OpenOrThrow converts that into an
 * exception. Messages for standard error pass through EscapeForTerminal on their way out, so
 * callers hand PackNotice the raw text.
 */
#include "Tools/Pack/ToolIo.h"

#include "Shared/Core/Utf.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "Runtime/Core/Payload.h"
#include "Tools/Pack/Embed.h"

namespace tolvane {

namespace fs = std::filesystem;

std::string ReadWholeFile(const fs::path& path) {
  std::error_code ec;
  // On Linux a folder can be opened and fails only when read, so it is tested first. A missing
  // path is not a folder and falls through to the open below, which reports it.
  if (fs::is_directory(path, ec)) throw std::runtime_error("cannot read " + path.string() + ": it is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  std::ostringstream buffer;
  // An empty file sets the fail bit on buffer and not on in, so it yields an empty string and no
  // error.
  buffer << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
  return std::move(buffer).str();
}

void WriteWholeFile(const fs::path& path, std::string_view bytes) {
  if (std::string error = WriteFileReplacing(path.string(), bytes, 0644); !error.empty()) {
    throw std::runtime_error(error);
  }
}

std::string EscapeForTerminal(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t cp = utf::NextCodePoint(text, pos);
    // The decoder also returns the replacement character when the text really contains U+FFFD; the
    // bytes it consumed tell the two apart.
    const bool malformed = cp == utf::kReplacement && text.substr(start, pos - start) != "\xEF\xBF\xBD";
    if (malformed) {
      const auto byte = static_cast<unsigned char>(text[start]);
      out += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
    } else if (cp == '\\') {
      // Doubled so that a name holding a backslash and an "n" cannot be taken for an escaped
      // newline.
      out += "\\\\";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || cp == 0x7F) {
      // Escape, 0x1B, gives the digits 1 and B, so it prints as \x1B.
      out += {'\\', 'x', kHex[cp >> 4], kHex[cp & 15]};
    } else if ((cp >= 0x80 && cp <= 0x9F) || utf::ReordersOrBreaksText(cp)) {
      out += {'\\', 'u', kHex[cp >> 12], kHex[(cp >> 8) & 15], kHex[(cp >> 4) & 15], kHex[cp & 15]};
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

void WriteStdout(std::string_view bytes) {
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
  // Output is buffered, so a full disk or closed pipe may show only at the flush.
  if (!written || std::fflush(stdout) != 0) {
    throw std::runtime_error(std::string("cannot write to standard output: ") + std::strerror(errno));
  }
}

void PackNotice(std::string_view message) {
  std::fprintf(stderr, "%s: %s\n", kPackProgram, EscapeForTerminal(message).c_str());
}

int PackError(const std::string& message) {
  PackNotice(message);
  return 1;
}

std::unique_ptr<TExeHtmlSite> OpenPublication(const std::string& path, std::string& error) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    error = path + " does not exist";
    return nullptr;
  }
  TExeHtmlSite::TOpened opened = TExeHtmlSite::Open(path);
  if (opened.Status.IsOk()) return std::move(opened.Site);
  // This text stays in error even if the archive attempt below succeeds, so callers must test the
  // returned pointer and not the string.
  error = opened.Status.Message();
  if (opened.Status.Code() == TOpenResult::TCode::Empty) {
    error = path + " is the runtime without a publication (its payload is empty)";
    return nullptr;
  }
  // Without the payload trailer the file may be a plain archive, which is worth inspecting too.
  std::string bytes;
  try {
    bytes = ReadWholeFile(path);
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
  // Only a file without the trailer's magic is tried as a plain archive. One that has it but
  // failed to open keeps its first error.
  if (LocatePayload(AsBytes(bytes)).Status != TPayload::TStatus::NoMagic) {
    error += " (not a publication)";
    return nullptr;
  }
  TExeHtmlSite::TOpened archive = TExeHtmlSite::FromArchive(std::move(bytes));
  if (!archive.Status.IsOk()) error = path + " is not a publication: it has no payload and is not a ZIP archive either";
  return std::move(archive.Site);
}

std::unique_ptr<TExeHtmlSite> OpenOrThrow(const std::string& path) {
  std::string error;
  auto site = OpenPublication(path, error);
  if (!site) throw std::runtime_error(error);
  return site;
}

}  // namespace tolvane
