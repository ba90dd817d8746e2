// What a tvp address names, as both the runtime and the shared windows read it: whether an
// address is the publication's, and the archive path that a request's text names. The runtime's
// request resolution (Runtime/Core/RequestResolver) and the media path read requests alike.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// True when url is an address of the publication: its scheme is "tvp", in any letter case (as
// the engine compares schemes).
bool IsTvpAddress(std::string_view url);

// The archive path that requestText (everything after the first ":" of a tvp URL, escapes not
// yet decoded) names. Percent escapes give the characters of their codes; a run of them that
// forms valid UTF-8 is then read as UTF-8, because the engine escapes every non-ASCII
// character of a URL that way. Empty for a malformed escape.
std::string RequestPath(const std::string& requestText);

// requestText with its escapes decoded as a tvp request reads them (the UTF-8 reading
// included), but nothing trimmed or cut. Empty for a malformed escape.
std::string DecodeRequestText(const std::string& requestText);

}  // namespace tolvane
