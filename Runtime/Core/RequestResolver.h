// From the text of a tvp request to the content served for it: decode, trim, cut, look the
// entry up, extract it into a new memory stream and expand the templates of a page. Engine-free:
// the main window runs it inside the protocol component's request event and shows the message;
// "tolvane-pack get" runs the very same function.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Runtime/Core/PageTemplates.h"
#include "Runtime/Core/PublicationStore.h"
#include "Shared/Core/MemoryStream.h"
#include "Shared/Core/ServedContent.h"
#include "Shared/Core/TvpAddress.h"  // RequestPath, DecodeRequestText

namespace tolvane {

struct [[nodiscard]] TResolvedRequest {
  // The content to serve; nullptr when there is none (no such entry, a malformed escape, the
  // settings entry): the request fails and no message is shown. Also nullptr when the content
  // is Deferred.
  std::unique_ptr<TMemoryStream> Stream;
  // Set instead of Stream for a large entry that ResolveStreamedRequest has decoded as it is read.
  std::shared_ptr<TDeferredContent> Deferred;
  // The archive path after decoding, trimming and cutting (and the UTF-8 reading of escapes).
  std::string Path;
  // Non-empty when extraction or template expansion raised an error: the complete text to show
  // in the message box, "File "<Path>" can't be read. Error message: <error>.". Stream is then
  // still set and holds what was written before the error; it is served as it is. A sealed entry
  // of a protected publication that does not open (damaged, no key) is the exception: the
  // message is set and Stream is nullptr, nothing of it is served.
  std::string ErrorMessage;
  // Set for a folder's address without its final slash (MovedRequest): the address with it,
  // where the engine is sent instead; Stream is then empty.
  std::string MovedTo;
  // How extracting the entry went (Absent when no entry was looked at). A page is served with
  // whatever was decoded before a fault, but a caller that hands content on whole must check it.
  TExtractResult Extraction = TExtractResult::Absent;
  bool Whole() const { return Extraction == TExtractResult::Ok || Extraction == TExtractResult::Empty; }
  // The answer to hand on to the protocol event, named Path; nullptr when there is no content.
  // Takes Stream and Deferred over.
  std::unique_ptr<TServedContent> TakeContent();
};

// The archive index of the entry requestText names (RequestPath; else the escapes decoded
// without the UTF-8 reading, else the path with "?" and "#" read from their escapes, whichever
// first names an entry), or -1: no such entry, a malformed escape, or the settings entry,
// which is never served. A path that names no entry but a folder holding index.html, else
// index.htm, names that page, as web servers serve a folder. path receives the archive path.
// movedTo, when given, receives the folder's address with its final slash when requestText
// names such a folder without it (tvp://site/guide for tvp://site/guide/), else "": a page's
// relative links resolve inside the folder only from there. Throws only when memory runs out.
int FindRequestedEntry(const TPublicationStore& zip, const std::string& requestText, std::string& path,
                       std::string* movedTo = nullptr);

// The answer for a folder address without its final slash: an empty stream, MovedTo
// movedTo, and path (the folder's index page) as Path.
TResolvedRequest MovedRequest(std::string path, std::string movedTo);

// True for the entries that only the program reads (the settings, the search index): no request
// reaches them.
bool IsPrivateEntry(std::string_view name);

// rootDir is the setting RootDirName, the folder that template names are relative to.
// Never throws.
TResolvedRequest ResolveRequest(const TPublicationStore& zip, const std::string& rootDir,
                                const std::string& requestText,
                                const TTemplateLimits& limits = {});

// ResolveRequest for an entry already looked up (index and path from FindRequestedEntry), so a
// caller that had to find the entry first does not look it up twice. Never throws.
TResolvedRequest ResolveFoundEntry(const TPublicationStore& zip, const std::string& rootDir, int index,
                                   std::string path, const TTemplateLimits& limits = {});

// "File "<path>" can't be read. Error message: <error>."
std::string FormatReadError(const std::string& path, const std::string& error);

}  // namespace tolvane
