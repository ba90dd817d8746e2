// Registering the program's URL schemes with WebKit: the URL service of the protocol registry
// (TProtocolRegistry) on a web context. Requests of a registered scheme go to TProtocolHandler.
#pragma once

#include <webkit2/webkit2.h>

namespace tolvane {

class TSchemeRegistration {
public:
  TSchemeRegistration() = delete;

  // Makes context the URL service of TProtocolRegistry. Main thread; the first context given
  // is kept for the whole run (TWebContext passes the shared one). A scheme is registered with
  // WebKit once and for good (WebKit cannot forget one): while no component holds it, its
  // requests fail. Registered schemes are declared secure (like local files, so secure-context
  // features work) but neither local (which would break same-origin fetch) nor CORS-enabled
  // (pages of other origins cannot read the publication), and display-isolated (only the
  // scheme's own documents may load, embed or navigate to its addresses).
  static void Install(WebKitWebContext* context);
};

}  // namespace tolvane
