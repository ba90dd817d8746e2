#include "Shared/Ui/Scheme/ProtocolHandler.h"

#include <gio/gio.h>

#include <functional>
#include <memory>

#include "Shared/Core/InternetProtocol.h"
#include "Shared/Ui/Scheme/SchemeResponse.h"
#include "Shared/Ui/Scheme/StreamedBody.h"

namespace tolvane {
namespace {

// A message the page's process answers only after every message sent before it, the chunks of
// streamed responses included. Nobody handles it there: the engine's "unhandled" answer is the
// confirmation.
constexpr char kDeliveredMessage[] = "tolvane-delivered";

struct TWeakView {
  GWeakRef Ref;
  explicit TWeakView(WebKitWebView* view) { g_weak_ref_init(&Ref, view); }
  ~TWeakView() { g_weak_ref_clear(&Ref); }
};

TStreamedBody::TConfirm ConfirmThrough(std::shared_ptr<TWeakView> weak) {
  if (!weak) return {};
  return [weak](std::function<void()> done) {
    const auto page = TGObjectPtr<WebKitWebView>::Adopt(static_cast<WebKitWebView*>(g_weak_ref_get(&weak->Ref)));
    if (!page) return done();  // the page is gone, and its requests with it
    webkit_web_view_send_message_to_page(
        page.Get(), webkit_user_message_new(kDeliveredMessage, nullptr), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          const std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
          // Any answer, an error too, comes after the chunks sent before the question.
          TGObjectPtr<WebKitUserMessage>::Adopt(webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
          (*done)();
        },
        new std::function<void()>(std::move(done)));
  };
}

}  // namespace

TGObjectPtr<WebKitURISchemeResponse> TProtocolHandler::ResponseFor(const std::string& uri, WebKitWebView* view) {
  // Watched from before the request event: the view (a pop-up's) may be destroyed while the
  // event runs, and a pointer taken only afterwards would then name a view that is gone.
  auto weak = view ? std::make_shared<TWeakView>(view) : nullptr;
  std::unique_ptr<TServedContent> content = TProtocolRegistry::Request(uri);
  if (!content) return {};
  return TSchemeResponse::Make(std::move(content), ConfirmThrough(std::move(weak)));
}

void TProtocolHandler::HandleRequest(WebKitURISchemeRequest* request) {
  TGObjectPtr<WebKitURISchemeResponse> response;
  try {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    response = ResponseFor(uri ? uri : "", webkit_uri_scheme_request_get_web_view(request));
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
