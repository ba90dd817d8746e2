#include "Shared/Ui/ProtocolHandler.h"

#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>

#include "Shared/Core/ContentTypes.h"
#include "Shared/Core/InternetProtocol.h"
#include "Shared/Core/TextRules.h"
#include "Shared/Ui/WebContext.h"

namespace tolvane {
namespace {

// Schemes that WebKit handles itself: registering one would break the engine, so their
// components simply never receive requests.
constexpr std::string_view kEngineSchemes[] = {"about", "blob", "data",  "file", "ftp",
                                               "http",  "https", "javascript", "ws", "wss"};

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Only such names can be the scheme of a URL that WebKit parses (RFC 3986, lower case as WebKit
// hands schemes over).
bool IsUrlScheme(std::string_view scheme) {
  if (scheme.empty() || scheme[0] < 'a' || scheme[0] > 'z') return false;
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

void SchemeRequest(WebKitURISchemeRequest* request, gpointer) { TProtocolHandler::HandleRequest(request); }

// Schemes already registered with the web context (main thread only).
std::set<std::string>& RegisteredSchemes() {
  static auto* schemes = new std::set<std::string>;
  return *schemes;
}

class TWebKitUrlService final : public IUrlService {
public:
  void RegisterNameSpace(const std::string& scheme) override {
    const std::string name = AsciiLower(scheme);
    if (!IsUrlScheme(name)) return;
    if (std::find(std::begin(kEngineSchemes), std::end(kEngineSchemes), name) != std::end(kEngineSchemes))
      return;
    if (!RegisteredSchemes().insert(name).second) return;
    WebKitWebContext* context = TWebContext::Shared();
    webkit_web_context_register_uri_scheme(context, name.c_str(), &SchemeRequest, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    // Only documents of the scheme itself may show, embed or navigate to its addresses: a
    // foreign page (another scheme, data:, a redirect from a web server) can neither include the
    // publication's scripts and images nor send any frame or window to its entries. The engine
    // checks the document that starts each load, so a foreign frame inside a publication page
    // gets nothing either.
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, name.c_str());
  }

  void UnregisterNameSpace(const std::string&) override {
    // WebKit keeps a scheme once registered; the registry no longer finds it, so it fails.
  }

  void InvokeOnMainThread(const std::function<void()>& fn) override {
    struct TCall {
      const std::function<void()>* Fn = nullptr;
      std::mutex Mutex;
      std::condition_variable Done;
      bool Finished = false;
    } call;
    call.Fn = &fn;
    // An idle source, not g_main_context_invoke: that one runs the call on this very thread
    // whenever the main thread happens not to hold the default context at that moment.
    const std::unique_ptr<GSource, TGBoxedDeleter<GSource, g_source_unref>> source(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source.get(),
        [](gpointer data) -> gboolean {
          auto* c = static_cast<TCall*>(data);
          // The waiting thread is released whatever the call does.
          try {
            (*c->Fn)();
          } catch (...) {
          }
          std::lock_guard lock(c->Mutex);
          c->Finished = true;
          c->Done.notify_one();
          return G_SOURCE_REMOVE;
        },
        &call, nullptr);
    g_source_attach(source.get(), nullptr);  // the default context, which the main thread runs
    std::unique_lock lock(call.Mutex);
    call.Done.wait(lock, [&] { return call.Finished; });
  }
};

}  // namespace

void TProtocolHandler::Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    TProtocolRegistry::SetUrlServiceProvider([] { return std::make_shared<TWebKitUrlService>(); });
  });
}

TGBytesPtr TProtocolHandler::BytesFromStream(std::unique_ptr<TMemoryStream> stream) {
  std::size_t size = 0;
  std::uint8_t* data = stream ? stream->Detach(size) : nullptr;
  if (!data) return TGBytesPtr(g_bytes_new(nullptr, 0));
  return TGBytesPtr(g_bytes_new_with_free_func(data, size, [](gpointer p) { std::free(p); }, data));
}

std::string TProtocolHandler::ContentTypeFor(std::string_view path) {
  const std::string_view ext = ExtensionOf(path);
  if (ext.empty()) return {};
  if (std::string type = TContentTypes::WebTable().Find(ext); !type.empty()) return type;
  // The guess is by name only: the bytes are left to WebKit's own sniffing when it is unsure.
  const std::string name = "file" + std::string(ext);
  gboolean uncertain = FALSE;
  const TGCharPtr type(g_content_type_guess(name.c_str(), nullptr, 0, &uncertain));
  if (!type) return {};
  const TGCharPtr mime(g_content_type_get_mime_type(type.get()));
  if (!mime || std::string_view(mime.get()) == "application/octet-stream") return {};
  return mime.get();
}

TGObjectPtr<WebKitURISchemeResponse> TProtocolHandler::MakeResponse(std::unique_ptr<TMemoryStream> stream) {
  const gint64 size = stream ? static_cast<gint64>(stream->Size()) : 0;
  const std::string type = stream ? ContentTypeFor(stream->Name()) : std::string();
  const TGBytesPtr bytes = BytesFromStream(std::move(stream));
  const auto input = TGObjectPtr<GInputStream>::Adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto response = TGObjectPtr<WebKitURISchemeResponse>::Adopt(webkit_uri_scheme_response_new(input.Get(), size));
  webkit_uri_scheme_response_set_status(response.Get(), 200, "OK");

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!type.empty()) {
    webkit_uri_scheme_response_set_content_type(response.Get(), type.c_str());
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
  }
  soup_message_headers_replace(headers, "Content-Length", std::to_string(size).c_str());
  webkit_uri_scheme_response_set_http_headers(response.Get(), headers);  // takes the headers
  return response;
}

TGObjectPtr<WebKitURISchemeResponse> TProtocolHandler::ResponseFor(const std::string& uri) {
  std::unique_ptr<TMemoryStream> stream = TProtocolRegistry::Request(uri);
  if (!stream) return {};
  return MakeResponse(std::move(stream));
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
