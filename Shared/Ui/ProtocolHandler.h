// The protocol handler on WebKitGTK: WebKit's URI-scheme registration on the shared web context
// is the URL service of the protocol registry, and each scheme request is answered here with the
// stream that the scheme's protocol component gives, handed to WebKit whole and without a copy.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "Shared/Core/MemoryStream.h"
#include "Shared/Ui/GObjectPtr.h"

namespace tolvane {

class TProtocolHandler {
public:
  TProtocolHandler() = delete;

  // Makes the shared web context (TWebContext) the URL service of TProtocolRegistry. Main
  // thread; idempotent. A scheme is registered with WebKit once and for good (WebKit cannot
  // forget one): while no component holds it, its requests fail. Registered schemes are
  // declared secure (like local files, so secure-context features work) but neither local
  // (which would break same-origin fetch) nor CORS-enabled (pages of other origins cannot read
  // the publication).
  static void Install();

  // Answers one request of a registered scheme; every path ends in exactly one finish.
  static void HandleRequest(WebKitURISchemeRequest* request);

  // Takes the stream's buffer over without copying it; it is freed when the bytes are.
  static TGBytesPtr BytesFromStream(std::unique_ptr<TMemoryStream> stream);
  // The MIME type for an entry path: from the web's table (TContentTypes::WebTable), else from
  // the desktop's MIME database; empty when neither knows better than application/octet-stream.
  static std::string ContentTypeFor(std::string_view path);
  // The complete response for the content (Content-Type from the stream's Name, the archive
  // path it was read from; Content-Length).
  static TGObjectPtr<WebKitURISchemeResponse> MakeResponse(std::unique_ptr<TMemoryStream> stream);
  // The whole road of one request, from its URL to WebKit's response: the registry, the
  // scheme's component and MakeResponse. Null when there is no content. What the component
  // throws passes through.
  static TGObjectPtr<WebKitURISchemeResponse> ResponseFor(const std::string& uri);
};

}  // namespace tolvane
