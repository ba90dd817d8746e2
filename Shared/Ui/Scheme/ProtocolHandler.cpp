#include "Shared/Ui/Scheme/ProtocolHandler.h"

#include <gio/gio.h>

#include <memory>

#include "Shared/Core/InternetProtocol.h"
#include "Shared/Ui/Scheme/SchemeResponse.h"

namespace tolvane {

TGObjectPtr<WebKitURISchemeResponse> TProtocolHandler::ResponseFor(const std::string& uri) {
  std::unique_ptr<TMemoryStream> stream = TProtocolRegistry::Request(uri);
  if (!stream) return {};
  return TSchemeResponse::Make(std::move(stream));
}

void TProtocolHandler::HandleRequest(WebKitURISchemeRequest* request) {
  TGObjectPtr<WebKitURISchemeResponse> response;
  try {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    response = ResponseFor(uri ? uri : "");
  } catch (...) {
    // No exception crosses into WebKit: the request fails like one without content.
    response.Reset();
  }
  if (response) {
    webkit_uri_scheme_request_finish_with_response(request, response.Get());
    return;
  }
  const TGErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                             "The publication holds nothing at this address"));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace tolvane
