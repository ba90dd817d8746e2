// The one web context that every browser window of the program shares: website data in the
// publication's own folder or ephemeral (TWebsiteData), and the home of the program's URL schemes.
#pragma once

#include <webkit2/webkit2.h>

namespace tolvane {

class TWebContext {
public:
  TWebContext() = delete;

  // Created on first use (main thread) and kept for the whole run; every WebKitWebView is made
  // with it ("web-context"), pop-ups through "related-view". Creating it also makes it the URL
  // service of the protocol registry (TSchemeRegistration::Install), so an active protocol
  // component's scheme is served in every window.
  static WebKitWebContext* Shared();
};

}  // namespace tolvane
