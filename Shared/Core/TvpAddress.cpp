#include "Shared/Core/TvpAddress.h"

#include "Shared/Core/StrUtils.h"
#include "Shared/Core/TextRules.h"
#include "Shared/Core/Utf.h"

namespace tolvane {
namespace {

// Re-reads the decoded characters U+0080..U+00FF as bytes: each well-formed UTF-8 sequence
// among them becomes its character, every other byte stays the character of its code.
std::string ReadEscapedUtf8(const std::string& decoded) {
  std::string out;
  out.reserve(decoded.size());
  std::string run;
  const auto flush = [&] {
    std::size_t pos = 0;
    while (pos < run.size()) {
      const std::size_t start = pos;
      utf::NextCodePoint(run, pos);
      if (pos - start > 1) {
        out.append(run, start, pos - start);  // a valid multi-byte sequence: already UTF-8
      } else {
        utf::AppendUtf8(out, static_cast<unsigned char>(run[start]));
      }
    }
    run.clear();
  };
  std::size_t pos = 0;
  while (pos < decoded.size()) {
    const std::size_t start = pos;
    const char32_t cp = utf::NextCodePoint(decoded, pos);
    if (cp >= 0x80 && cp <= 0xFF) {
      run += static_cast<char>(cp);
      continue;
    }
    flush();
    out.append(decoded, start, pos - start);
  }
  flush();
  return out;
}

}  // namespace

bool IsTvpAddress(std::string_view url) { return SameAscii(url.substr(0, 4), "tvp:"); }

std::string RequestPath(const std::string& requestText) {
  return TStrUtils::RemoveQueryFromUri(TStrUtils::RemoveSideSlashes(DecodeRequestText(requestText)));
}

std::string DecodeRequestText(const std::string& requestText) {
  return ReadEscapedUtf8(TStrUtils::UrlDecode(requestText));
}

}  // namespace tolvane
