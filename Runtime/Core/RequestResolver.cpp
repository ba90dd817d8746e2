#include "Runtime/Core/RequestResolver.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "Runtime/Core/SearchIndex.h"
#include "Runtime/Core/SettingsEntry.h"
#include "Runtime/Core/ZstdFrames.h"
#include "Shared/Core/StrUtils.h"
#include "Shared/Core/TextRules.h"

namespace tolvane {
namespace {

// The path of the steps decode, trim, cut, the escapes not read as UTF-8.
std::string LiteralPathOf(const std::string& requestText) {
  return TStrUtils::RemoveQueryFromUri(TStrUtils::RemoveSideSlashes(TStrUtils::UrlDecode(requestText)));
}

// The path as a URL reads it: only a "?" or "#" written as such starts the query or fragment,
// so an escaped one (%3F, %23) belongs to the name, as in a root folder called "#".
std::string UrlPathOf(const std::string& requestText) {
  return TStrUtils::RemoveSideSlashes(DecodeRequestText(TStrUtils::RemoveQueryFromUri(requestText)));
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

std::string FormatReadError(const std::string& path, const std::string& error) {
  return "File \"" + path + "\" can't be read. Error message: " + error + ".";
}

int FindRequestedEntry(const TPublicationStore& zip, const std::string& requestText, std::string& path,
                       std::string* movedTo) {
  if (movedTo) movedTo->clear();
  path = RequestPath(requestText);
  int index = path.empty() ? -1 : zip.FindFile(path);
  if (index < 0) {
    // A name that really holds such characters still resolves as the decoding alone reads it.
    std::string literal = LiteralPathOf(requestText);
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
  if (index >= 0 && IsPrivateEntry(path)) return -1;
  if (index < 0) index = FindFolderIndex(zip, requestText, path, movedTo);
  return index;
}

bool IsPrivateEntry(std::string_view name) {
  // The settings entry holds the access password in the clear, and the search index holds the
  // text of every page: neither is site content, nor is the compact form's dictionary. Compared
  // as the lookup compares names, so no spelling of them reaches the entry.
  return SameAscii(name, kSettingsEntry) || SameAscii(name, kProtectedSettingsEntry) ||
         IsSearchIndexEntry(name) || SameAscii(name, kCompactDictionaryEntry);
}

TResolvedRequest MovedRequest(std::string path, std::string movedTo) {
  TResolvedRequest result;
  result.Path = std::move(path);
  result.Stream = std::make_unique<TMemoryStream>();
  result.MovedTo = std::move(movedTo);
  return result;
}

std::unique_ptr<TServedContent> TResolvedRequest::TakeContent() {
  if (!Stream && !Deferred) return nullptr;
  auto content = std::make_unique<TServedContent>();
  content->Name = Path;
  content->MovedTo = MovedTo;
  if (Stream) content->Bytes = std::move(*Stream);
  content->Deferred = std::move(Deferred);
  Stream.reset();
  return content;
}

TResolvedRequest ResolveFoundEntry(const TPublicationStore& zip, const std::string& rootDir, int index,
                                   std::string path, const TTemplateLimits& limits) {
  TResolvedRequest result;
  result.Path = std::move(path);
  if (index < 0) return result;
  try {
    result.Stream = std::make_unique<TMemoryStream>();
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
