// Template markers in publication pages: "<!--template:NAME-->" is replaced by the page
// NAME.htm(l) found under the publication's root folder, pass after pass, so that templates
// may include further templates.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "Runtime/Core/PublicationStore.h"
#include "Shared/Core/MemoryStream.h"

namespace tolvane {

// A template that includes itself (directly or through others) would grow the page without
// end; expansion stops at whichever of these bounds is reached first.
struct TTemplateLimits {
  // Complete passes at most; a chain of templates nested this deep still expands fully.
  int MaxPasses = 32;
  // No pass may leave a page larger than this (or than the page as extracted, if that is
  // larger already); a pass that would is abandoned.
  std::size_t MaxBytes = 32u << 20;
};

// True when the extension of path (text after its last ".", unless a "\" or ":" follows it)
// is exactly ".htm" or ".html", lower case.
bool IsPagePath(std::string_view path);

// The archive index of path when it is a page (IsPagePath) and the archive holds it;
// otherwise -1, without looking other extensions up.
int FindPageInArchive(const TPublicationStore& zip, const std::string& path);

// The archive path a marker's NAME stands for: rootDir + "/" + name, with the characters up
// to U+0020 removed from both ends of the whole.
std::string TemplatePath(const std::string& rootDir, std::string_view name);

// Expands the template markers of the page held in stream, in place. path is the page's own
// archive path (kept for messages; templates are looked up under rootDir). The stream's bytes
// are read in the ANSI code page, so every byte outside a replaced marker reaches the output
// unchanged. A page without a lower-case "<!--template" is left as it is. When a bound of
// limits is reached, the stream holds the last complete pass, its remaining markers in place.
// Throws only what allocation throws; the stream then holds the last complete pass (or the
// page as extracted). The position of the stream afterwards is unspecified.
void ExpandTemplates(const TPublicationStore& zip, const std::string& rootDir, const std::string& path,
                     TMemoryStream& stream, const TTemplateLimits& limits = {});

}  // namespace tolvane
