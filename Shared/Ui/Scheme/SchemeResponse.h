// Building WebKit's response for the content of a scheme request: typed by the archive path the
// content came from, held content handed over without a copy, deferred content streamed as it
// is made (TStreamedBody).
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "Shared/Core/MemoryStream.h"
#include "Shared/Core/ServedContent.h"
#include "Shared/Ui/Scheme/StreamedBody.h"
#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {

class TSchemeResponse {
public:
  TSchemeResponse() = delete;

  // Takes the stream's buffer over without copying it (the stream is empty afterwards); it is
  // freed when the bytes are.
  static TGBytesPtr BytesFromStream(TMemoryStream& stream);
  // The MIME type for an entry path: from the web's table (TContentTypes::WebTable), else from
  // the desktop's MIME database; empty when neither knows better than application/octet-stream.
  static std::string ContentTypeFor(std::string_view path);
  // The complete response for the content: Content-Type from its Name (the archive path it was
  // read from), Content-Length when the length is known; for content that moved (MovedTo) a
  // redirect there. Null when deferred content cannot be
  // started; confirm paces it (see TStreamedBody).
  static TGObjectPtr<WebKitURISchemeResponse> Make(std::unique_ptr<TServedContent> served,
                                                   TStreamedBody::TConfirm confirm = {});
};

}  // namespace tolvane
