/*
 * Turns the content found for a scheme request into a WebKit response: a body stream, a status and
 * matching headers. Make takes one of three roads: moved content becomes a small redirect page,
 * deferred content a pipe-backed stream filled by a producer thread, and held bytes a memory
 * stream over the detached buffer. The last two meet again to get status 200 and their headers.
 * The media type is judged by name alone, so it is settled before a body byte is read.
 */
#include "Shared/Ui/Scheme/SchemeResponse.h"

#include <gio/gio.h>

#include <cstdlib>

#include "Shared/Core/ContentTypes.h"
#include "Shared/Core/TextRules.h"
#include "Shared/Ui/Scheme/StreamedBody.h"

namespace tolvane {

TGBytesPtr TSchemeResponse::BytesFromStream(TMemoryStream& stream) {
  std::size_t size = 0;
  std::uint8_t* data = stream.Detach(size);
  // Without a buffer the result is an empty GBytes, not null, so the memory stream built on it
  // simply ends at once.
  if (!data) return TGBytesPtr(g_bytes_new(nullptr, 0));
  return TGBytesPtr(g_bytes_new_with_free_func(
      data, size, [](gpointer p) { std::free(p); }, data));
}

std::string TSchemeResponse::ContentTypeFor(std::string_view path) {
  const std::string_view ext = ExtensionOf(path);
  if (ext.empty()) return {};
  if (std::string type = TContentTypes::WebTable().Find(ext); !type.empty()) return type;
  // The guess is by name only: the bytes are left to WebKit's own sniffing when it is unsure.
  const std::string name = "file" + std::string(ext);
  gboolean uncertain = FALSE;
  const TGCharPtr type(g_content_type_guess(name.c_str(), nullptr, 0, &uncertain));
  if (!type) return {};
  const TGCharPtr mime(g_content_type_get_mime_type(type.get()));
  // The generic type counts as no answer: the caller then sends no Content-Type at all.
  if (!mime || std::string_view(mime.get()) == "application/octet-stream") return {};
  return mime.get();
}

namespace {

// One pass over the input, so the ampersands it writes are not escaped again: a&b<c becomes
// a&amp;b&lt;c.
std::string HtmlEscaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A folder's address without its final slash, answered as a web server answers it. The engine
// does not follow a scheme response's Location; it does follow Refresh, as a redirect: the
// address is replaced in the history, not added. Location stays for what reads the response.
TGObjectPtr<WebKitURISchemeResponse> MovedResponse(const std::string& url) {
  const std::string body = "<!DOCTYPE html><title>Moved</title><p>Moved to <a href=\"" + HtmlEscaped(url) + "\">" +
                           HtmlEscaped(url) + "</a>.</p>";
  // Copied, since body is a local string and the engine reads the stream after this function has
  // returned.
  const auto bytes = TGBytesPtr(g_bytes_new(body.data(), body.size()));
  const auto input = TGObjectPtr<GInputStream>::Adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = TGObjectPtr<WebKitURISchemeResponse>::Adopt(
      webkit_uri_scheme_response_new(input.Get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.Get(), 301, "Moved Permanently");
  webkit_uri_scheme_response_set_content_type(response.Get(), "text/html");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", "text/html");
  soup_message_headers_replace(headers, "Content-Length", std::to_string(body.size()).c_str());
  soup_message_headers_replace(headers, "Location", url.c_str());
  soup_message_headers_replace(headers, "Refresh", ("0; url=" + url).c_str());
  webkit_uri_scheme_response_set_http_headers(response.Get(), headers);  // takes the headers
  return response;
}

}  // namespace

TGObjectPtr<WebKitURISchemeResponse> TSchemeResponse::Make(std::unique_ptr<TServedContent> served,
                                                           TStreamedBody::TConfirm confirm) {
  // Tested first: a move wins over deferred or held content, and no producer is started for it.
  if (served && !served->MovedTo.empty()) return MovedResponse(served->MovedTo);
  const std::string type = served ? ContentTypeFor(served->Name) : std::string();
  // -1 tells WebKit that the length is unknown; it stays so only for deferred content without a
  // Length.
  gint64 size = -1;
  TGObjectPtr<GInputStream> input;
  if (served && served->Deferred) {
    const std::shared_ptr<TDeferredContent> content = served->Deferred;
    if (content->Length) size = static_cast<gint64>(*content->Length);
    input = TStreamedBody::Start(content, std::move(confirm));
    if (!input) return {};
  } else {
    // The size must be taken before the next line, which detaches the buffer and leaves the stream
    // empty. Null content gives size 0 and an empty body, still with status 200.
    size = served ? static_cast<gint64>(served->Bytes.Size()) : 0;
    const TGBytesPtr bytes = served ? BytesFromStream(served->Bytes) : TGBytesPtr(g_bytes_new(nullptr, 0));
    input = TGObjectPtr<GInputStream>::Adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  }
  auto response = TGObjectPtr<WebKitURISchemeResponse>::Adopt(webkit_uri_scheme_response_new(input.Get(), size));
  webkit_uri_scheme_response_set_status(response.Get(), 200, "OK");

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!type.empty()) {
    webkit_uri_scheme_response_set_content_type(response.Get(), type.c_str());
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
  }
  // A known length of 0 is still announced; only the unknown -1 leaves the header out.
  if (size >= 0) soup_message_headers_replace(headers, "Content-Length", std::to_string(size).c_str());
  webkit_uri_scheme_response_set_http_headers(response.Get(), headers);  // takes the headers
  return response;
}

}  // namespace tolvane
