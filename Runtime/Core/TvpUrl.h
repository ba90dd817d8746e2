// tvp URLs made from archive paths. The first folder of an archive path stands in the URL's host
// position, where the engine refuses blanks, "#", "[", "^", "|", "@", "%" and the like: every URL
// that the runtime builds from an archive path comes from here, so that it reaches its entry
// whatever the publication's folders are called.
#pragma once

#include <string>
#include <string_view>

#include "Shared/Core/TvpAddress.h"  // IsTvpAddress

namespace tolvane {

// "tvp://" and archivePath with every character percent-encoded (UTF-8) that could not stand
// in the URL as it is, or that the request resolution would read differently ("%", "+", "?",
// "#"). A path of letters, digits, "-._~/" and the like comes back unchanged: "site/index.html"
// gives "tvp://site/index.html", "" gives "tvp://".
std::string TvpUrl(std::string_view archivePath);

// The archive path of a page setting such as IndexPage: the text before a query or fragment that
// follows its first folder ("site/index.html?lang=en" gives "site/index.html"; the folder "#" of
// "#/index.html" is a name).
std::string_view PagePath(std::string_view page);

// The URL of a page setting such as IndexPage: an archive path, optionally followed by a query
// or a fragment after its first folder ("site/index.html?lang=en#top"), which is kept as it is.
std::string TvpPageUrl(std::string_view page);

// True when a root folder name can be written as it is in the host of an absolute tvp URL
// (tvp://NAME/...). Letters outside ASCII count as plain: the engine escapes them itself.
bool IsPlainTvpHost(std::string_view name);

}  // namespace tolvane
