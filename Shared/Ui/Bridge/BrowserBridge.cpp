#include "Shared/Ui/Bridge/BrowserBridge.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <exception>
#include <utility>

#include "Shared/Core/JsConstants.h"
#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Shell/GlobalMainForm.h"
#include "Shared/Ui/Shell/SignalConnect.h"
#include "Shared/Core/BridgeMessages.h"

namespace tolvane {
namespace {

// The host functions that act on the window, and what each does there: the window's one table.
// The page's process reads their arguments and answers every other function itself
// (Shared/Core/BrowserJs), so a call arrives here with its text and flag already read.
struct TWindowCall {
  std::int32_t Id;
  bool ShowsDialog;  // dropped while the window is hidden: the reader could not see the dialog
  void (*Run)(const TBrowserBridge::TWindowActions& window, GtkWindow* parent, const std::string& text, bool flag);
};

constexpr TWindowCall kWindowCalls[] = {
    {JsFunctionId::WebFind, true,
     [](const TBrowserBridge::TWindowActions& window, GtkWindow* parent, const std::string&, bool) {
       if (window.ShowFindDialog) window.ShowFindDialog(parent);
     }},
    {JsFunctionId::WebPreview, true,
     [](const TBrowserBridge::TWindowActions& window, GtkWindow* parent, const std::string&, bool) {
       if (window.ShowPrintPreview) window.ShowPrintPreview(parent);
     }},
    {JsFunctionId::AppPlayWav, false,
     [](const TBrowserBridge::TWindowActions&, GtkWindow*, const std::string& path, bool loop) {
       if (GlobalMainForm) GlobalMainForm->PlayWavSound(path, loop);
     }},
    {JsFunctionId::AppStopWav, false,
     [](const TBrowserBridge::TWindowActions&, GtkWindow*, const std::string&, bool) {
       if (GlobalMainForm) GlobalMainForm->StopWavSound();
     }},
    {JsFunctionId::AppOpenFile, false,
     [](const TBrowserBridge::TWindowActions&, GtkWindow*, const std::string& path, bool) {
       if (GlobalMainForm) GlobalMainForm->OpenFile(path);
     }},
};

}  // namespace

TBrowserBridge::TBrowserBridge(WebKitWebView* view, TWindowActions actions)
    : FView(view), FActions(std::move(actions)) {
  Connect<&TBrowserBridge::MessageReceived>(FView, "user-message-received", this);
}

TBrowserBridge::~TBrowserBridge() {
  *FAlive = false;
  if (FSource) g_source_remove(FSource);
  g_signal_handlers_disconnect_by_data(FView, this);
  // Calls not run yet go unanswered; the engine tells the page side that they were dropped.
}

bool TBrowserBridge::MessageReceived(WebKitUserMessage* message) {
  const char* name = webkit_user_message_get_name(message);
  if (!name) return false;
  if (std::strcmp(name, kBridgeCloseMessage) == 0) {
    if (FActions.Close) FActions.Close();  // deferred to the main loop by the window itself
    return true;
  }
  if (std::strcmp(name, kBridgeCallMessage) != 0) return false;
  if (FStopped) return true;  // dropped: the engine tells the page side
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(iayb)"))) return false;
  std::int32_t id = 0;
  gboolean flag = FALSE;
  GVariant* bytes = nullptr;
  g_variant_get(params, "(i@ayb)", &id, &bytes, &flag);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_variant_get_fixed_array(bytes, &size, 1));
  TCall call{TGObjectPtr<WebKitUserMessage>::Ref(message), id, std::string(data ? data : "", size), flag != FALSE};
  g_variant_unref(bytes);
  FCalls.push_back(std::move(call));
  // While a call runs (a dialog of its own is open), the ones behind it wait for it to end.
  if (!FSource && !FRunning) {
    FSource = g_idle_add(
        +[](gpointer self) -> gboolean {
          auto* bridge = static_cast<TBrowserBridge*>(self);
          bridge->FSource = 0;
          bridge->RunNext();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  return true;
}

void TBrowserBridge::RunNext() {
  const std::shared_ptr<bool> alive = FAlive;
  if (FRunning) return;  // reached from the loop of a call's dialog: the outer loop goes on
  FRunning = true;
  // A dialog of a call returns into this loop: after a termination signal it must not go on.
  while (*alive && !FStopped && !FCalls.empty()) {
    TCall call = std::move(FCalls.front());
    FCalls.pop_front();
    std::string error;
    try {
      Run(call);
    } catch (const std::exception& e) {
      error = e.what();
      if (error.empty()) error = "An unexpected error has occurred.";
    } catch (...) {
      error = "An unexpected error has occurred.";
    }
    // The page side reports an error to the page as an ordinary script error.
    webkit_user_message_send_reply(call.Message.Get(),
                                   webkit_user_message_new(kBridgeCallMessage, g_variant_new_string(error.c_str())));
  }
  if (*alive) FRunning = false;
}

void TBrowserBridge::Run(const TCall& call) {
  const auto found = std::find_if(std::begin(kWindowCalls), std::end(kWindowCalls),
                                  [&](const TWindowCall& entry) { return entry.Id == call.Id; });
  if (found == std::end(kWindowCalls)) return;
  if (found->ShowsDialog && FActions.IsShown && !FActions.IsShown()) return;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(FView));
  found->Run(FActions, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, call.Text, call.Flag);
}

}  // namespace tolvane
