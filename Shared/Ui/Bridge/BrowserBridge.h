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
#include "Shared/Ui/Browser/FindDialog.h"
#include "Shared/Ui/Shell/GObjectPtr.h"
#include "Shared/Ui/Print/PrintPreview.h"

namespace tolvane {

class TBrowserBridge {
public:
  // view: the window's browser. onClose: the window's own close handling. isShown: false while
  // the window is hidden (a closed pop-up): calls that would show a dialog for a page the
  // reader cannot see are then dropped.
  TBrowserBridge(WebKitWebView* view, std::function<void()> onClose, std::function<bool()> isShown);
  ~TBrowserBridge();
  TBrowserBridge(const TBrowserBridge&) = delete;
  TBrowserBridge& operator=(const TBrowserBridge&) = delete;

  // The find dialog and the print preview that webFind and webPreview open for the calling
  // browser (a test may watch them here).
  static inline std::function<void(WebKitWebView*, GtkWindow*)> ShowFindDialog = TFindDialog::Show;
  static inline std::function<void(WebKitWebView*, GtkWindow*)> ShowPrintPreview = TPrintPreview::Show;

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
  std::function<void()> FOnClose;
  std::function<bool()> FIsShown;
  // Calls run from the main loop in the order they came, never inside the engine's signal:
  // an action may open a dialog with a loop of its own.
  std::deque<TCall> FCalls;
  guint FSource = 0;
  bool FRunning = false;  // a call runs; those behind it wait, also while it shows a dialog
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
  static inline bool FStopped = false;
};

}  // namespace tolvane
