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
  // From the last "." of the whole URL to its end, without the dot, provided no "\\" or ":"
  // follows it; a "/" does not end the search. Exact case.
  std::string Extension;
  // The URL with every "tvp://" removed (letter case ignored) and its side slashes trimmed;
  // not decoded, query and fragment kept.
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

// The archive entry that a handled link names, or "" when the archive holds none. The engine
// hands over URLs with blanks and non-ASCII characters percent-escaped, whatever the page
// wrote; so the path is looked up as the URL names it first (an entry whose name really holds
// "%20" is found), then with its escapes decoded as the tvp scheme decodes them.
std::string FindLinkEntry(const TPublicationStore& zip, const TLinkDecision& link);

}  // namespace tolvane
