#include "Shared/Ui/Bridge/BrowserBridge.h"

#include <cstring>
#include <exception>
#include <utility>

#include "Shared/Core/JsConstants.h"
#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Shell/GlobalMainForm.h"
#include "Shared/Ui/Shell/SignalConnect.h"
#include "Shared/Ui/Shell/SysUtils.h"
#include "Shared/Core/BridgeMessages.h"

namespace tolvane {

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
  namespace Id = JsFunctionId;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(FView));
  GtkWindow* parent = GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  const bool shown = !FActions.IsShown || FActions.IsShown();
  switch (call.Id) {
    case Id::WebFind:
      if (shown && FActions.ShowFindDialog) FActions.ShowFindDialog(parent);
      break;
    case Id::WebPreview:
      if (shown && FActions.ShowPrintPreview) FActions.ShowPrintPreview(parent);
      break;
    case Id::AppPlayWav:
      if (GlobalMainForm) GlobalMainForm->PlayWavSound(call.Text, call.Flag);
      break;
    case Id::AppStopWav:
      TSysUtils::StopCurrentSound();
      break;
    case Id::AppOpenFile:
      if (GlobalMainForm) GlobalMainForm->OpenFile(call.Text);
      break;
    default:
      break;
  }
}

}  // namespace tolvane
