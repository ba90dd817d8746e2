#include "Runtime/Core/RequestResolver.h"

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

#include "Shared/Core/StrUtils.h"
#include "Shared/Core/TextRules.h"
#include "Shared/Core/Utf.h"

namespace tolvane {
namespace {

constexpr char kSettingsEntry[] = "tv-config";
constexpr char kProtectedSettingsEntry[] = "tv-protected-config";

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

// The path of the steps decode, trim, cut; when asked, with the escapes read as UTF-8.
std::string PathOf(const std::string& requestText, bool readUtf8) {
  std::string path = TStrUtils::UrlDecode(requestText);
  if (readUtf8) path = ReadEscapedUtf8(path);
  path = TStrUtils::RemoveSideSlashes(path);
  return TStrUtils::RemoveQueryFromUri(path);
}

// The path as a URL reads it: only a "?" or "#" written as such starts the query or fragment,
// so an escaped one (%3F, %23) belongs to the name, as in a root folder called "#".
std::string UrlPathOf(const std::string& requestText) {
  std::string path = TStrUtils::RemoveQueryFromUri(requestText);
  path = ReadEscapedUtf8(TStrUtils::UrlDecode(path));
  return TStrUtils::RemoveSideSlashes(path);
}

// A folder's index page: requestText's path (up to a "?" or "#") names a folder that holds
// index.html, else index.htm. Without the final slash the page is only reached through the
// address with it (movedTo); an address the engine would not send as it is (a control
// character) is not answered so.
int FindFolderIndex(const TPublicationStore& zip, const std::string& requestText, std::string& path,
                    std::string* movedTo) {
  const std::string pathPart = requestText.substr(0, requestText.find_first_of("?#"));
  const std::string folder = TStrUtils::RemoveSideSlashes(DecodeRequestText(pathPart));
  if (folder.empty()) return -1;
  for (const char* name : {"/index.html", "/index.htm"}) {
    const int index = zip.FindFile(folder + name);
    if (index < 0) continue;
    const bool slash = pathPart.ends_with('/');
    if (!slash && std::any_of(requestText.begin(), requestText.end(),
                              [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
      return -1;
    }
    path = folder + name;
    if (!slash && movedTo) *movedTo = "tvp:" + pathPart + "/" + requestText.substr(pathPart.size());
    return index;
  }
  return -1;
}

std::string ErrorText(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "Out of memory";
  return e.what();
}

}  // namespace

std::string RequestPath(const std::string& requestText) { return PathOf(requestText, true); }

std::string DecodeRequestText(const std::string& requestText) {
  return ReadEscapedUtf8(TStrUtils::UrlDecode(requestText));
}

std::string FormatReadError(const std::string& path, const std::string& error) {
  return "File \"" + path + "\" can't be read. Error message: " + error + ".";
}

int FindRequestedEntry(const TPublicationStore& zip, const std::string& requestText, std::string& path,
                       std::string* movedTo) {
  if (movedTo) movedTo->clear();
  path = PathOf(requestText, true);
  int index = path.empty() ? -1 : zip.FindFile(path);
  if (index < 0) {
    // A name that really holds such characters still resolves as the decoding alone reads it.
    std::string literal = PathOf(requestText, false);
    if (literal != path && !literal.empty()) {
      index = zip.FindFile(literal);
      if (index >= 0) path = std::move(literal);
    }
  }
  if (index < 0) {
    // Names holding "?" or "#" are reached through their escapes (see TvpUrl).
    std::string escaped = UrlPathOf(requestText);
    if (escaped != path && !escaped.empty()) {
      index = zip.FindFile(escaped);
      if (index >= 0) path = std::move(escaped);
    }
  }
  // The settings entry holds the access password in the clear: it is not site content.
  // Compared as the lookup compares names, so no spelling of it reaches the entry.
  if (index >= 0 && (SameAscii(path, kSettingsEntry) || SameAscii(path, kProtectedSettingsEntry))) return -1;
  if (index < 0) index = FindFolderIndex(zip, requestText, path, movedTo);
  return index;
}

TResolvedRequest MovedRequest(std::string path, std::string movedTo) {
  TResolvedRequest result;
  result.Path = std::move(path);
  result.Stream = std::make_unique<TMemoryStream>();
  result.Stream->SetName(result.Path);
  result.Stream->SetMovedTo(std::move(movedTo));
  return result;
}

TResolvedRequest ResolveFoundEntry(const TPublicationStore& zip, const std::string& rootDir, int index,
                                   std::string path, const TTemplateLimits& limits) {
  TResolvedRequest result;
  result.Path = std::move(path);
  if (index < 0) return result;
  try {
    result.Stream = std::make_unique<TMemoryStream>();
    result.Stream->SetName(result.Path);
    result.Extraction = zip.Extract(index, *result.Stream);  // a fault leaves what was written
    if (zip.IsSealed(index) && !result.Whole()) {
      // Content of a protected publication that does not open is not served at all.
      result.Stream.reset();
      result.ErrorMessage = FormatReadError(result.Path, ToString(result.Extraction));
      return result;
    }
    if (IsPagePath(result.Path)) ExpandTemplates(zip, rootDir, result.Path, *result.Stream, limits);
  } catch (const std::exception& e) {
    result.ErrorMessage = FormatReadError(result.Path, ErrorText(e));
  } catch (...) {
    result.ErrorMessage = FormatReadError(result.Path, "Unknown error");
  }
  return result;
}

TResolvedRequest ResolveRequest(const TPublicationStore& zip, const std::string& rootDir,
                                const std::string& requestText, const TTemplateLimits& limits) {
  std::string path, movedTo;
  int index = -1;
  try {
    index = FindRequestedEntry(zip, requestText, path, &movedTo);
  } catch (const std::exception& e) {
    TResolvedRequest result;
    result.Path = std::move(path);
    result.ErrorMessage = FormatReadError(result.Path, ErrorText(e));
    return result;
  } catch (...) {
    TResolvedRequest result;
    result.Path = std::move(path);
    result.ErrorMessage = FormatReadError(result.Path, "Unknown error");
    return result;
  }
  if (!movedTo.empty()) return MovedRequest(std::move(path), std::move(movedTo));
  return ResolveFoundEntry(zip, rootDir, index, std::move(path), limits);
}

}  // namespace tolvane
