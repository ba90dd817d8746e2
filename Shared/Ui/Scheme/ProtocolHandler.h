// Answering a request of a registered scheme (see TSchemeRegistration): the protocol registry
// finds the scheme's component, its request event gives the content, and TSchemeResponse turns
// that into WebKit's response.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {

class TProtocolHandler {
public:
  TProtocolHandler() = delete;

  // Answers one request of a registered scheme; every path ends in exactly one finish.
  static void HandleRequest(WebKitURISchemeRequest* request);

  // The whole road of one request, from its URL to WebKit's response. Null when there is no
  // content. What the component throws passes through. A streamed body is paced by what view's
  // page has taken (none: by the engine alone).
  static TGObjectPtr<WebKitURISchemeResponse> ResponseFor(const std::string& uri, WebKitWebView* view = nullptr);
};

}  // namespace tolvane
