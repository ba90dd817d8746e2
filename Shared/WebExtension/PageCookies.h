// document.cookie for the publication's own documents. The engine keeps no cookies for a
// private scheme (a tvp page reads "" right after setting one, whatever the scheme's
// registration or the cookie policy), so the extension gives tvp documents a cookie jar of
// their own: libsoup's, parsing and matching as for a web site (expiry, Max-Age, Path,
// deletion), kept in the publication's folder (an SQLite file) or in memory. Documents of
// every other origin keep the engine's own cookies. Web process, main thread.
#pragma once

#include <jsc/jsc.h>

#include <string>

namespace tolvane {

// The jar's file; empty keeps cookies in memory for the process (an author's preview). Set
// once, at the extension's start.
void SetPageCookieFile(std::string path);

// Replaces document.cookie in the frame's fresh window object (context) before the page's own
// script runs. Only for documents of the publication: the caller has checked the frame.
void InstallPageCookies(JSCContext* context, const char* documentUri);

}  // namespace tolvane
