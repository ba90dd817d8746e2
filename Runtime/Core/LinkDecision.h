// Which navigations are links to files that the runtime takes over instead of showing them:
// the extension rule, the archive path a link names and the two extension lists of the
// settings. Engine-free; the main window acts on the decision (save dialog, temporary copy).
#pragma once

#include <string>

#include "Runtime/Core/PublicationStore.h"
#include "Shared/Core/StrUtils.h"

namespace tolvane {

// The extensions of a setting such as ExtractFileExts ("zip mp3 mp4"), split at every blank.
// Empty entries (an empty setting, two blanks in a row, a blank at an end) list no extension:
// otherwise every link without an extension, the start page "tvp://" included, would be taken
// over.
TArrayStrings ParseExtensionList(const std::string& setting);

struct TLinkDecision {
  // The URL begins with "tvp://" (letter case ignored).
  bool IsTvp = false;
  // The extension of the URL's path alone, without the dot: its query and fragment (from the
  // first "?" or "#") and side slashes off, then from the last "." to the end provided no "\\"
  // or ":" follows it; a "/" does not end the search. Exact case. So a same-page link
  // ("#method.zip") or a form's query ("?q=notes.zip") never decides it.
  std::string Extension;
  // Everything after the scheme's ":", as a tvp request receives it.
  std::string RequestText;
  // The archive path the tvp scheme serves for the URL (decoded, trimmed, query and fragment off).
  std::string ArchivePath;
  // How often the link is offered for saving / written and started: once per matching entry
  // of the save list / the run list (an extension listed twice acts twice).
  int SaveCount = 0;
  int RunCount = 0;
  // True when the navigation is cancelled: a tvp URL whose extension one of the lists names.
  bool Handled() const { return SaveCount + RunCount > 0; }
};

TLinkDecision DecideLink(const std::string& url, const TArrayStrings& saveList,
                         const TArrayStrings& runList);

// The archive entry that a handled link names, or "" when the archive holds none: the entry the
// tvp scheme would serve for the same URL, found by the very same lookup, so that a link saves
// or runs exactly the file it would show.
std::string FindLinkEntry(const TPublicationStore& zip, const TLinkDecision& link);

}  // namespace tolvane
