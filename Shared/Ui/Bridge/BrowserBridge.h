// A browser window's end of the script bridge: receives, on the window's own web view, the
// calls that the publication's pages make on window.external and their window.close(), and
// runs them for that window. Only the engine extension sends these messages, and it offers the
// functions only to documents of the publication (see Shared/WebExtension); nothing that a
// page can load or navigate to reaches this channel.
#pragma once

#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "Shared/Core/BrowserJs.h"
#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {

class TBrowserBridge {
public:
  // What the calls do to the window that owns the bridge.
  struct TWindowActions {
    std::function<void()> Close;  // the window's own close handling
    // False while the window is hidden (a closed pop-up): calls that would show a dialog for a
    // page the reader cannot see are then dropped.
    std::function<bool()> IsShown;
    // webFind and webPreview: the find dialog and the print preview, parent the window.
    std::function<void(GtkWindow* parent)> ShowFindDialog;
    std::function<void(GtkWindow* parent)> ShowPrintPreview;
  };
  // view: the window's browser.
  TBrowserBridge(WebKitWebView* view, TWindowActions actions);
  ~TBrowserBridge();
  TBrowserBridge(const TBrowserBridge&) = delete;
  TBrowserBridge& operator=(const TBrowserBridge&) = delete;

  // The program is ending (a termination signal): from now on no call runs any more, neither
  // the ones queued behind a dialog that is open nor new ones; they go unanswered.
  static void StopAll() { FStopped = true; }

private:
  struct TCall {
    TGObjectPtr<WebKitUserMessage> Message;
    std::int32_t Id;
    std::string Text;
    bool Flag;
  };
  bool MessageReceived(WebKitUserMessage* message);
  void RunNext();
  void Run(const TCall& call);

  WebKitWebView* FView;
  TWindowActions FActions;
  // Calls run from the main loop in the order they came, never inside the engine's signal:
  // an action may open a dialog with a loop of its own.
  std::deque<TCall> FCalls;
  guint FSource = 0;
  bool FRunning = false;  // a call runs; those behind it wait, also while it shows a dialog
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
  static inline bool FStopped = false;
};

}  // namespace tolvane
