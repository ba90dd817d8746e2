// The browser window: the web view, its settings, its signals, and closing the hosting window
// when a publication page asks to.
#include "Shared/Ui/Browser/BrowserForm.h"

#include <string>

#include "Shared/Ui/Browser/FindDialog.h"
#include "Shared/Ui/Print/PrintPreview.h"
#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Shell/GlobalMainForm.h"
#include "Shared/Ui/Media/MissingParts.h"
#include "Shared/Ui/Browser/DeveloperTools.h"
#include "Shared/Ui/Browser/WebContext.h"
#include "Shared/Ui/Shell/SignalConnect.h"

namespace tolvane {

namespace {

WebKitSettings* NewSettings() {
  // javascript-can-open-windows-automatically: publications open their pop-ups from script
  // (on load, from timers), not only from a click. The setting holds for the whole page, so a
  // frame of another origin would get the same: the window itself refuses an unclicked pop-up
  // whose creator is not the publication (BrowserPopups.cpp).
  return webkit_settings_new_with_settings(
      "javascript-can-open-windows-automatically", TRUE,
      "enable-developer-extras", FALSE,
      "enable-write-console-messages-to-stdout", FALSE,
      "enable-back-forward-navigation-gestures", FALSE,
      // Going back loads the page afresh from the publication, its scripts run again.
      "enable-page-cache", FALSE,
      nullptr);
}

}  // namespace

std::function<void(WebKitWebView*, GtkWindow*)> TBrowserForm::ShowFindDialog = TFindDialog::Show;
std::function<void(WebKitWebView*, GtkWindow*)> TBrowserForm::ShowPrintPreview = TPrintPreview::Show;

TBrowserForm::TBrowserForm(GtkContainer* parent, WebKitWebView* relatedView) {
  FSettings = TGObjectPtr<WebKitSettings>::Adopt(NewSettings());
  GtkWidget* view = nullptr;
  if (relatedView) {
    // A pop-up must be related to its opener: it shares the opener's web process, context and
    // user content (the engine ignores another content manager here).
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", relatedView,
                                   "settings", FSettings.Get(), nullptr));
  } else {
    TGObjectPtr<WebKitUserContentManager> content =
        TGObjectPtr<WebKitUserContentManager>::Adopt(webkit_user_content_manager_new());
    view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", TWebContext::Shared(),
                                   "settings", FSettings.Get(), "user-content-manager",
                                   content.Get(), nullptr));
  }
  FView = TGObjectPtr<WebKitWebView>::Ref(WEBKIT_WEB_VIEW(view));
  WebBrowser = FView.Get();
  // The settings the view really uses (a related view could bring its opener's).
  FSettings = TGObjectPtr<WebKitSettings>::Ref(webkit_web_view_get_settings(WebBrowser));

  if (parent) {
    gtk_container_add(parent, view);
  } else {
    FForm = TGObjectPtr<GtkWidget>::Ref(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_container_add(GTK_CONTAINER(FForm.Get()), view);
    Connect<&TBrowserForm::FormDelete, true>(FForm.Get(), "delete-event", this);
  }
  gtk_widget_show(view);
  FormCreate();
}

TBrowserForm::~TBrowserForm() {
  FBridge.reset();
  if (FCreatorCheck) g_cancellable_cancel(FCreatorCheck.Get());
  for (const auto& decision : FHeldDecisions) webkit_policy_decision_ignore(decision.Get());
  if (FCloseSource) g_source_remove(FCloseSource);
  g_signal_handlers_disconnect_by_data(FView.Get(), this);
  // The view may outlive this form (a download holds it): it no longer names the form.
  g_object_set_data(G_OBJECT(FView.Get()), kFormKey, nullptr);
  if (FForm) {
    g_signal_handlers_disconnect_by_data(FForm.Get(), this);
    gtk_widget_destroy(FForm.Get());
  } else {
    gtk_widget_destroy(GTK_WIDGET(FView.Get()));
  }
}

void TBrowserForm::FormCreate() {
  g_object_set_data(G_OBJECT(WebBrowser), kFormKey, this);
  FBridge = std::make_unique<TBrowserBridge>(
      WebBrowser, TBrowserBridge::TWindowActions{
                      [this] { WebBrowserWindowClosing(); },
                      [this] { return IsShown(); },
                      [this](GtkWindow* parent) { if (ShowFindDialog) ShowFindDialog(WebBrowser, parent); },
                      [this](GtkWindow* parent) { if (ShowPrintPreview) ShowPrintPreview(WebBrowser, parent); },
                  });
  FCaption = GlobalMainForm ? GlobalMainForm->Caption() : std::string();
  if (FForm) gtk_window_set_title(Form(), FCaption.c_str());

  // No drag and drop: nothing dropped on the browser does anything.
  gtk_drag_dest_unset(GTK_WIDGET(WebBrowser));

  InstallUserContent();
  InstallZoom();
  InstallHabits();
  TDeveloperTools::Attach(WebBrowser);  // only while a site is previewed

  TMissingParts::WatchMediaPlugins(WebBrowser);

  g_signal_connect(WebBrowser, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   this);
  Connect<&TBrowserForm::WebBrowserDecidePolicy>(WebBrowser, "decide-policy", this);
  Connect<&TBrowserForm::WebBrowserNewWindow>(WebBrowser, "create", this);
  Connect<&TBrowserForm::WebBrowserMessage>(WebBrowser, "user-message-received", this);
  Connect<&TBrowserForm::WebBrowserProcessTerminated>(WebBrowser, "web-process-terminated", this);
  // The engine's own "close" is not used: any frame can raise it (a foreign frame may call
  // top.close()), and it does not say who asked. A publication's top-level document closes its
  // window through the bridge (FBridge), which hears only that document.
  Connect<&TBrowserForm::WebBrowserScriptDialog>(WebBrowser, "script-dialog", this);
  Connect<&TBrowserForm::WebBrowserPrint>(WebBrowser, "print", this);
  Connect<&TBrowserForm::WebBrowserKeyEvent>(WebBrowser, "key-press-event", this);
  ConnectAfter<&TBrowserForm::WebBrowserShortcut>(WebBrowser, "key-press-event", this);
  Connect<&TBrowserForm::WebBrowserLoadChanged>(WebBrowser, "load-changed", this);
}

bool TBrowserForm::FormDelete(GdkEvent*) {
  FormClose();
  return true;  // hidden, never destroyed by its close box
}

void TBrowserForm::WebBrowserLoadChanged(WebKitLoadEvent event) {
  // A "stop running scripts" answer lasts for the page it was given on.
  if (event == WEBKIT_LOAD_STARTED) webkit_settings_set_enable_javascript(FSettings.Get(), TRUE);
  // The view's own address changes as soon as a load starts; the document that can still run
  // script changes only here.
  if (event == WEBKIT_LOAD_COMMITTED) {
    const char* uri = webkit_web_view_get_uri(WebBrowser);
    FDocumentUri = uri ? uri : "";
    FHoldsForeignFrame = false;
    FOpenerHoldsForeignFrame = false;  // the pop-up's own document speaks for it now
    FForeignDialogsInRow = 0;
    FForeignDialogsStopped = false;
  }
  if (event == WEBKIT_LOAD_COMMITTED && !IsPopup()) TApplication::DiagStep("load-committed");
  if (event == WEBKIT_LOAD_FINISHED && !IsPopup()) TApplication::DiagStep("load-finished");
  if (event == WEBKIT_LOAD_FINISHED && TApplication::Diagnostics()) {
    const char* uri = webkit_web_view_get_uri(WebBrowser);
    TApplication::Diag(std::string("load-finished ") + (IsPopup() ? "popup " : "main ") + (uri ? uri : ""));
  }
}

bool TBrowserForm::WebBrowserPrint(WebKitPrintOperation* print) {
  // The engine's own handler would run the same dialog in a loop that nothing of the program
  // knows of: a termination signal would wait for the reader to dismiss it.
  const bool hidden = FCreatorPending || FDiscarded || (GlobalMainForm && GlobalMainForm->Closing());
  if (!hidden) RunPrintDialog(print);
  return true;
}

void TBrowserForm::RunPrintDialog(WebKitPrintOperation* print) {
  // The dialog's loop may outlive this browser's window (the program closing under it ends the
  // loop first, but the engine's objects are held all the same) and nothing of this form is
  // touched once it returns.
  const auto view = TGObjectPtr<WebKitWebView>::Ref(WebBrowser);
  const auto operation = TGObjectPtr<WebKitPrintOperation>::Ref(print);
  const TApplication::TModalScope modal;
  webkit_print_operation_run_dialog(operation.Get(), TopLevel());
}

void TBrowserForm::Navigate(const std::string& url) { webkit_web_view_load_uri(WebBrowser, url.c_str()); }

GtkWindow* TBrowserForm::TopLevel() const {
  if (FForm) return Form();
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(WebBrowser));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

void TBrowserForm::WebBrowserWindowClosing() {
  if (FCloseSource) return;
  TApplication::Diag(IsPopup() ? "window-closing popup" : "window-closing main");
  // The hosting window is closed from the main loop, never inside the browser's own event:
  // closing the main window frees this browser.
  FCloseSource = g_idle_add(
      +[](gpointer self) -> gboolean {
        auto* form = static_cast<TBrowserForm*>(self);
        form->FCloseSource = 0;
        TApplication::Guard([&] {
          if (form->IsPopup()) {
            gtk_window_close(form->Form());
          } else if (GlobalMainForm && form->TopLevel() == GlobalMainForm->Window()) {
            GlobalMainForm->Close();
          } else if (GtkWindow* host = form->TopLevel()) {
            gtk_window_close(host);
          }
        });
        return G_SOURCE_REMOVE;
      },
      this);
}

bool TBrowserForm::IsShown() const { return !FForm || gtk_widget_get_visible(FForm.Get()); }

}  // namespace tolvane
