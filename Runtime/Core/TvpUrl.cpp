#include "Runtime/Core/TvpUrl.h"

namespace tolvane {
namespace {

// ASCII characters that stand for themselves both in the host and in the path of a tvp URL and
// that the request resolution reads back unchanged.
bool IsPlainAscii(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case ',':
    case ';':
    case '=':
      return true;
    default:
      return false;
  }
}

void AppendEscaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '/' || IsPlainAscii(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
}

}  // namespace

std::string TvpUrl(std::string_view archivePath) {
  std::string url = "tvp://";
  AppendEscaped(url, archivePath);
  return url;
}

std::string_view PagePath(std::string_view page) {
  // The first folder is always a name (the host); a query or fragment can only follow it.
  const std::size_t hostEnd = page.find('/');
  if (hostEnd == std::string_view::npos) return page;
  return page.substr(0, page.find_first_of("?#", hostEnd));
}

std::string TvpPageUrl(std::string_view page) {
  const std::string_view path = PagePath(page);
  return TvpUrl(path) + std::string(page.substr(path.size()));
}

bool IsPlainTvpHost(std::string_view name) {
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80 && !IsPlainAscii(c)) return false;
  }
  return true;
}

}  // namespace tolvane
