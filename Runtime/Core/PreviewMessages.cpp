/*
 * Writes and reads the length-prefixed messages of the preview pipe. TPreviewReader gathers bytes
 * in whatever pieces they come and cuts whole messages off the front of its buffer; the Decode
 * functions then split a payload at its NUL characters, undoing their Encode counterparts. Callers
 * repeat Next after each Feed until it returns nothing, since one piece may hold several messages.
 */
#include "Runtime/Core/PreviewMessages.h"

#include <charconv>

namespace tolvane {

namespace {
constexpr std::size_t kMaxPayload = 64u << 20;  // settings and paths, never site content
constexpr std::size_t kMaxHeader = 64;
}  // namespace

std::string EncodePreviewMessage(std::string_view kind, std::string_view payload) {
  std::string out(kind);
  out += ' ';
  out += std::to_string(payload.size());
  out += '\n';
  out.append(payload);
  return out;
}

std::string EncodePreviewSite(const TPreviewSite& site) {
  std::string out = site.Folder;
  out += '\0';
  out += site.Root;
  out += '\0';
  // Settings go last and unterminated: decoding splits at the first two NULs only, so a NUL within
  // the settings survives.
  out += site.Settings;
  return out;
}

std::optional<TPreviewSite> DecodePreviewSite(std::string_view payload) {
  const std::size_t a = payload.find('\0');
  if (a == std::string_view::npos) return std::nullopt;
  const std::size_t b = payload.find('\0', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  TPreviewSite site{std::string(payload.substr(0, a)), std::string(payload.substr(a + 1, b - a - 1)), std::string(payload.substr(b + 1)), {}};
  if (site.Folder.empty() || site.Root.empty()) return std::nullopt;
  return site;
}

std::string EncodePreviewFiles(const std::vector<TPreviewFile>& files) {
  std::string out;
  for (const TPreviewFile& f : files) {
    out += f.Name;
    out += '\0';
    out += f.Path;
    out += '\0';
  }
  return out;
}

std::optional<std::vector<TPreviewFile>> DecodePreviewFiles(std::string_view payload) {
  std::vector<TPreviewFile> files;
  while (!payload.empty()) {
    const std::size_t a = payload.find('\0');
    const std::size_t b = a == std::string_view::npos ? a : payload.find('\0', a + 1);
    // b is also npos when a is, so this one test catches either missing NUL; one bad pair rejects
    // the whole list.
    if (b == std::string_view::npos || a == 0 || b == a + 1) return std::nullopt;
    files.push_back({std::string(payload.substr(0, a)), std::string(payload.substr(a + 1, b - a - 1))});
    payload.remove_prefix(b + 1);
  }
  return files;
}

std::optional<TPreviewMessage> TPreviewReader::Next() {
  if (FFailed) return std::nullopt;
  const std::size_t eol = FBuffer.find('\n');
  if (eol == std::string::npos) {
    // Without a newline the header may still be arriving, but beyond kMaxHeader bytes waiting
    // would only let the buffer grow.
    if (FBuffer.size() > kMaxHeader) FFailed = true;
    return std::nullopt;
  }
  const std::string_view header(FBuffer.data(), eol);
  const std::size_t space = header.find(' ');
  std::size_t length = 0;
  const char* end = header.data() + header.size();
  if (space == std::string_view::npos || space == 0 ||
      std::from_chars(header.data() + space + 1, end, length).ptr != end || length > kMaxPayload) {
    FFailed = true;
    return std::nullopt;
  }
  // The header stays buffered and is parsed again on the next call. For "reload 0\n", eol is 8 and
  // 0 bytes are needed, so the message is complete at once.
  if (FBuffer.size() - eol - 1 < length) return std::nullopt;
  // Both parts are copied out before the erase, because header points into FBuffer.
  TPreviewMessage m{std::string(header.substr(0, space)), FBuffer.substr(eol + 1, length)};
  FBuffer.erase(0, eol + 1 + length);
  return m;
}

}  // namespace tolvane
