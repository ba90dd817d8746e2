#include "Shared/Ui/BrowserForm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "Shared/Ui/Application.h"
#include "Shared/Ui/FindDialog.h"
#include "Shared/Ui/GlobalMainForm.h"
#include "Shared/Ui/MediaSupport.h"
#include "Shared/Ui/MissingParts.h"
#include "Shared/Ui/WebContext.h"

namespace tolvane {

namespace {

// Page text cannot be selected with the mouse or by script; text fields stay editable.
constexpr char kNoSelectionStyle[] =
    "*, *::before, *::after { -webkit-user-select: none !important; user-select: none !important; }\n"
    "input, textarea, [contenteditable], [contenteditable] * {"
    " -webkit-user-select: text !important; user-select: text !important; }\n";

// Marks the confirmation that the script-error hook raises, so that the dialog handler shows
// the browser's script-error question instead of a page's confirm(). Random for each run: the
// hook runs only in the publication's documents, and no other page can know the mark.
const std::string& ScriptErrorMark() {
  static const std::string mark = [] {
    TGCharPtr uuid(g_uuid_string_random());
    return "\x01tolvane-script-error-" + std::string(uuid.get()) + "\x01";
  }();
  return mark;
}

// The mark goes into the script as \u escapes of its characters, so it is always a valid
// script string.
std::string ScriptErrorScript() {
  std::string mark;
  for (unsigned char c : ScriptErrorMark()) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", c);
    mark += escape;
  }
  return R"JS((function () {
  'use strict';
  const ask = window.confirm.bind(window);
  let stopped = false;
  window.addEventListener('error', function (e) {
    if (stopped || !(e instanceof ErrorEvent)) return;
    const text = 'An error has occurred in the script on this page.\n\n' +
      'Line: ' + e.lineno + '\nChar: ' + e.colno + '\nError: ' + e.message +
      '\nURL: ' + e.filename + '\n\nDo you want to continue running scripts on this page?';
    if (!ask(')JS" + mark + R"JS(' + text)) stopped = true;
  });
})();)JS";
}

// Hooks that talk to the host run only in documents of the publication.
const char* const kPublicationOnly[] = {"tvp://*/*", nullptr};

using TUserScriptPtr =
    std::unique_ptr<WebKitUserScript, TGBoxedDeleter<WebKitUserScript, webkit_user_script_unref>>;
using TUserStyleSheetPtr = std::unique_ptr<
    WebKitUserStyleSheet, TGBoxedDeleter<WebKitUserStyleSheet, webkit_user_style_sheet_unref>>;

std::vector<std::unique_ptr<TBrowserForm>>& PopupList() {
  static std::vector<std::unique_ptr<TBrowserForm>> popups;
  return popups;
}

WebKitSettings* NewSettings() {
  // javascript-can-open-windows-automatically: publications open their pop-ups from script
  // (on load, from timers), not only from a click, and every page is the author's own, so
  // there is nothing to block.
  return webkit_settings_new_with_settings(
      "javascript-can-open-windows-automatically", TRUE,
      "enable-developer-extras", FALSE,
      "enable-write-console-messages-to-stdout", FALSE,
      "enable-back-forward-navigation-gestures", FALSE,
      nullptr);
}

}  // namespace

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
    g_signal_connect(FForm.Get(), "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       TApplication::Guard([&] { static_cast<TBrowserForm*>(self)->FormClose(); });
                       return TRUE;  // hidden, never destroyed by its close box
                     }),
                     this);
  }
  gtk_widget_show(view);
  FormCreate();
}

TBrowserForm::~TBrowserForm() {
  FJavaScript.reset();
  if (FCloseSource) g_source_remove(FCloseSource);
  g_signal_handlers_disconnect_by_data(FView.Get(), this);
  if (FForm) {
    g_signal_handlers_disconnect_by_data(FForm.Get(), this);
    gtk_widget_destroy(FForm.Get());
  } else {
    gtk_widget_destroy(GTK_WIDGET(FView.Get()));
  }
}

void TBrowserForm::FormCreate() {
  FJavaScript = std::make_unique<TBrowserBridge>(
      WebBrowser, [this] { WebBrowserWindowClosing(); }, [this] { return IsShown(); });
  FCaption = GlobalMainForm ? GlobalMainForm->Caption() : std::string();
  if (FForm) gtk_window_set_title(Form(), FCaption.c_str());

  // No drag and drop: nothing dropped on the browser does anything.
  gtk_drag_dest_unset(GTK_WIDGET(WebBrowser));

  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(WebBrowser);
  const bool first = !IsPopup();  // pop-ups share the opener's user content
  if (first) {
    TUserStyleSheetPtr style(
        webkit_user_style_sheet_new(kNoSelectionStyle, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr));
    webkit_user_content_manager_add_style_sheet(content, style.get());
    TMediaSupport::Install(content);
  }
  ApplyScriptErrorPolicy(content, first);

  TMissingParts::WatchMediaPlugins(WebBrowser);
  g_signal_connect(WebBrowser, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   this);
  g_signal_connect(WebBrowser, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) -> gboolean {
                     return TApplication::Guard(FALSE, [&] {
                       return static_cast<gboolean>(
                           static_cast<TBrowserForm*>(self)->WebBrowserDecidePolicy(decision, type));
                     });
                   }),
                   this);
  g_signal_connect(WebBrowser, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction* action,
                                  gpointer self) -> GtkWidget* {
                     return TApplication::Guard(static_cast<GtkWidget*>(nullptr), [&] {
                       return static_cast<TBrowserForm*>(self)->WebBrowserNewWindow(action);
                     });
                   }),
                   this);
  // The engine's own "close" is not used: any frame can raise it (a foreign frame may call
  // top.close()), and it does not say who asked. A publication's top-level document closes its
  // window through the bridge (FJavaScript), which hears only that document.
  g_signal_connect(WebBrowser, "script-dialog",
                   G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer self) -> gboolean {
                     return TApplication::Guard(FALSE, [&] {
                       return static_cast<gboolean>(
                           static_cast<TBrowserForm*>(self)->WebBrowserScriptDialog(dialog));
                     });
                   }),
                   this);
  g_signal_connect(WebBrowser, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer self) -> gboolean {
                     return static_cast<TBrowserForm*>(self)->WebBrowserKeyEvent(*key);
                   }),
                   this);
  g_signal_connect(WebBrowser, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                     TApplication::Guard([&] {
                     auto* form = static_cast<TBrowserForm*>(self);
                     // A "stop running scripts" answer lasts for the page it was given on.
                     if (event == WEBKIT_LOAD_STARTED)
                       webkit_settings_set_enable_javascript(form->FSettings.Get(), TRUE);
                     // The view's own address changes as soon as a load starts; the document
                     // that can still run script changes only here.
                     if (event == WEBKIT_LOAD_COMMITTED) {
                       const char* uri = webkit_web_view_get_uri(view);
                       form->FDocumentUri = uri ? uri : "";
                     }
                     if (event == WEBKIT_LOAD_FINISHED && TApplication::Diagnostics()) {
                       const char* uri = webkit_web_view_get_uri(view);
                       TApplication::Diag(std::string("load-finished ") +
                                          (form->IsPopup() ? "popup " : "main ") + (uri ? uri : ""));
                     }
                     });
                   }),
                   this);
}

void TBrowserForm::ApplyScriptErrorPolicy(WebKitUserContentManager* content, bool first) {
  // Errors are shown only in the runtime, and only when the publication does not hide them.
  // Otherwise the engine shows nothing for a script error, and the page goes on running.
  FShowScriptErrors = GlobalMainForm && GlobalMainForm->IsRuntime() &&
                      !GlobalMainForm->HideJavaScriptError;
  if (FShowScriptErrors && first) {
    TUserScriptPtr hook(webkit_user_script_new(ScriptErrorScript().c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               kPublicationOnly, nullptr));
    webkit_user_content_manager_add_script(content, hook.get());
  }
}

void TBrowserForm::Navigate(const std::string& url) { webkit_web_view_load_uri(WebBrowser, url.c_str()); }

GtkWindow* TBrowserForm::TopLevel() const {
  if (FForm) return Form();
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(WebBrowser));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

bool TBrowserForm::WebBrowserDecidePolicy(WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return false;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri ? uri : "";
  // Links to listed entries are taken over only for the publication's own documents. The engine
  // lets no document of another scheme start a load of a publication address (its security
  // class, set where the scheme is registered), so a foreign frame, redirect or pop-up never gets
  // here. The document shown at the top of this browser is checked as well: a foreign page shown
  // there (or one that has just sent it elsewhere) triggers nothing. A browser with no document
  // yet is the runtime's (its first load); a pop-up speaks for its opener's document.
  if (!FDocumentUri.empty() && g_ascii_strncasecmp(FDocumentUri.c_str(), "tvp:", 4) != 0) return false;
  if (GlobalMainForm && GlobalMainForm->HandleDownloableFiles(url)) {
    webkit_policy_decision_ignore(decision);
    return true;
  }
  return false;  // the engine's default: go on
}

GtkWidget* TBrowserForm::WebBrowserNewWindow(WebKitNavigationAction* action) {
  // A foreign page opens no window unless the reader clicked for it (the publication's pages
  // may open theirs from script).
  const bool foreign = !FDocumentUri.empty() && g_ascii_strncasecmp(FDocumentUri.c_str(), "tvp:", 4) != 0;
  if (foreign && !webkit_navigation_action_is_user_gesture(action)) return nullptr;
  TBrowserForm& popup = OpenPopup(WebBrowser);
  // Until its own document commits, the pop-up speaks for its opener's.
  popup.FDocumentUri = FDocumentUri;
  g_signal_connect(popup.WebBrowser, "ready-to-show", G_CALLBACK(+[](WebKitWebView*, gpointer form) {
                     gtk_widget_show(GTK_WIDGET(static_cast<TBrowserForm*>(form)->Form()));
                   }),
                   &popup);
  return GTK_WIDGET(popup.WebBrowser);
}

TBrowserForm& TBrowserForm::OpenPopup(WebKitWebView* relatedView) {
  PopupList().push_back(std::make_unique<TBrowserForm>(nullptr, relatedView));
  TBrowserForm& popup = *PopupList().back();
  popup.PlacePopup();
  return popup;
}

void TBrowserForm::PlacePopup() {
  // Every pop-up opens at the main window's place plus 15, 15 with its size, whoever opened it.
  if (!GlobalMainForm || !GlobalMainForm->Window()) return;
  gtk_window_move(Form(), GlobalMainForm->Left() + 15, GlobalMainForm->Top() + 15);
  gtk_window_set_default_size(Form(), std::max(1, GlobalMainForm->Width()),
                              std::max(1, GlobalMainForm->Height()));
}

const std::vector<std::unique_ptr<TBrowserForm>>& TBrowserForm::Popups() { return PopupList(); }

void TBrowserForm::FreePopups() {
  // Moved out first: destroying one pop-up must not touch the list while it is cleared.
  auto popups = std::move(PopupList());
  popups.clear();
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

void TBrowserForm::FormClose() {
  if (!FForm) return;
  static std::uint64_t hideCount = 0;
  gtk_widget_hide(FForm.Get());
  FHiddenAt = ++hideCount;
  // Destroyed from the main loop, never inside an event of the pop-up being closed.
  g_idle_add(+[](gpointer) -> gboolean {
    TApplication::Guard([] { TrimHiddenPopups(); });
    return G_SOURCE_REMOVE;
  }, nullptr);
}

void TBrowserForm::TrimHiddenPopups() {
  // A dialog's loop may be running inside an event of one of them: try again after it.
  if (TApplication::InModal()) {
    g_timeout_add(200, +[](gpointer) -> gboolean {
      TApplication::Guard([] { TrimHiddenPopups(); });
      return G_SOURCE_REMOVE;
    }, nullptr);
    return;
  }
  auto& popups = PopupList();
  for (;;) {
    std::vector<TBrowserForm*> hidden;
    for (const auto& p : popups) {
      if (!p->IsShown() && p->FHiddenAt != 0) hidden.push_back(p.get());
    }
    if (hidden.size() <= kHiddenPopupLimit) return;
    TBrowserForm* oldest = *std::min_element(hidden.begin(), hidden.end(), [](auto* a, auto* b) {
      return a->FHiddenAt < b->FHiddenAt;
    });
    // Taken out of the list first: destroying it must not meet a half-changed list.
    auto it = std::find_if(popups.begin(), popups.end(), [&](const auto& p) { return p.get() == oldest; });
    std::unique_ptr<TBrowserForm> gone = std::move(*it);
    popups.erase(it);
    TApplication::Diag("popup-destroyed");
    gone.reset();
  }
}

bool TBrowserForm::WebBrowserKeyEvent(const GdkEventKey& key) {
  const TKeyStamp stamp{key.time, key.keyval, key.state, key.hardware_keycode};
  // The engine hands unhandled presses back in order: presses before the one that comes back
  // were taken by the page.
  const auto back = std::find(FPassedKeys.begin(), FPassedKeys.end(), stamp);
  if (back != FPassedKeys.end()) {
    FPassedKeys.erase(FPassedKeys.begin(), back + 1);
    return false;
  }
  const bool handled = TApplication::Guard(false, [&] { return WebBrowserKeyPress(key); });
  if (!handled) {
    FPassedKeys.push_back(stamp);
    // A page that takes every key never hands one back: keep only the recent ones.
    if (FPassedKeys.size() > 32) FPassedKeys.pop_front();
  }
  return handled;
}

bool TBrowserForm::WebBrowserKeyPress(const GdkEventKey& key) {
  if (OnKeyDown && OnKeyDown(key)) return true;
  const GdkModifierType mods =
      static_cast<GdkModifierType>(key.state & gtk_accelerator_get_default_mod_mask());
  const guint k = gdk_keyval_to_lower(key.keyval);
  if (mods == GDK_CONTROL_MASK) {
    switch (k) {
      case GDK_KEY_f:
        if (OnFind) OnFind(*this);
        else TFindDialog::Show(WebBrowser, TopLevel());
        return true;
      case GDK_KEY_p: {
        TGObjectPtr<WebKitPrintOperation> print =
            TGObjectPtr<WebKitPrintOperation>::Adopt(webkit_print_operation_new(WebBrowser));
        // The print dialog runs a loop of its own: counted as a modal one, so that closing
        // the program (a termination signal) answers it first.
        const TApplication::TModalScope modal;
        webkit_print_operation_run_dialog(print.Get(), TopLevel());
        return true;
      }
      case GDK_KEY_r:
        webkit_web_view_reload(WebBrowser);
        return true;
      case GDK_KEY_n: {
        const char* uri = webkit_web_view_get_uri(WebBrowser);
        TBrowserForm& popup = OpenPopup(WebBrowser);
        gtk_widget_show(GTK_WIDGET(popup.Form()));
        if (uri) popup.Navigate(uri);
        return true;
      }
      case GDK_KEY_plus: case GDK_KEY_equal: case GDK_KEY_KP_Add:
        webkit_web_view_set_zoom_level(WebBrowser, webkit_web_view_get_zoom_level(WebBrowser) * 1.1);
        return true;
      case GDK_KEY_minus: case GDK_KEY_KP_Subtract:
        webkit_web_view_set_zoom_level(WebBrowser, webkit_web_view_get_zoom_level(WebBrowser) / 1.1);
        return true;
      case GDK_KEY_0: case GDK_KEY_KP_0:
        webkit_web_view_set_zoom_level(WebBrowser, 1.0);
        return true;
      case GDK_KEY_y:
        return true;  // withheld from the page: publications are written expecting Ctrl+Y to do nothing
      default:
        return false;
    }
  }
  if (mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && (k == GDK_KEY_plus || k == GDK_KEY_equal)) {
    webkit_web_view_set_zoom_level(WebBrowser, webkit_web_view_get_zoom_level(WebBrowser) * 1.1);
    return true;
  }
  if (mods == 0 && key.keyval == GDK_KEY_F5) {
    webkit_web_view_reload(WebBrowser);
    return true;
  }
  if (mods == GDK_MOD1_MASK && (key.keyval == GDK_KEY_Left || key.keyval == GDK_KEY_KP_Left)) {
    webkit_web_view_go_back(WebBrowser);
    return true;
  }
  if (mods == GDK_MOD1_MASK && (key.keyval == GDK_KEY_Right || key.keyval == GDK_KEY_KP_Right)) {
    webkit_web_view_go_forward(WebBrowser);
    return true;
  }
  return false;
}

bool TBrowserForm::WebBrowserScriptDialog(WebKitScriptDialog* dialog) {
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  std::string message = webkit_script_dialog_get_message(dialog);
  GtkWindow* parent = TopLevel();

  GtkMessageType icon = GTK_MESSAGE_WARNING;
  GtkButtonsType buttons = GTK_BUTTONS_OK;
  bool scriptError = false;
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      scriptError = FShowScriptErrors && message.starts_with(ScriptErrorMark());
      if (scriptError) message.erase(0, ScriptErrorMark().size());
      icon = scriptError ? GTK_MESSAGE_ERROR : GTK_MESSAGE_QUESTION;
      buttons = scriptError ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK_CANCEL;
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      icon = GTK_MESSAGE_QUESTION;
      buttons = GTK_BUTTONS_OK_CANCEL;
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      icon = GTK_MESSAGE_QUESTION;
      buttons = GTK_BUTTONS_OK_CANCEL;
      message = "Are you sure you want to navigate away from this page?";
      break;
  }

  GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, icon, buttons, "%s", message.c_str());
  // The caption of the window in place of the engine's own title; the icon is the program's
  // (the default icon of every window).
  gtk_window_set_title(GTK_WINDOW(box), FCaption.c_str());
  GtkWidget* entry = nullptr;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), webkit_script_dialog_prompt_get_default_text(dialog));
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), entry,
                     FALSE, FALSE, 0);
    gtk_widget_show(entry);
  }
  // Enter answers yes, as in a browser's own dialogs.
  const int defaultResponse = scriptError ? GTK_RESPONSE_YES : GTK_RESPONSE_OK;
  gtk_dialog_set_default_response(GTK_DIALOG(box), defaultResponse);
  if (GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), defaultResponse)) {
    if (!entry) gtk_widget_grab_focus(button);
  }
  if (TApplication::Diagnostics()) {
    static constexpr const char* kKinds[] = {"alert", "confirm", "prompt", "before-unload"};
    TApplication::Diag(std::string("dialog-shown ") + (scriptError ? "script-error" : kKinds[type]) +
                       " caption=" + FCaption);
  }
  const int response = TApplication::RunModal(GTK_DIALOG(box));
  const bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;

  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, yes);
  } else if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    // Cancel answers null to the page; OK answers the text.
    if (yes) webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(GTK_ENTRY(entry)));
  }
  gtk_widget_destroy(box);
  if (scriptError && !yes) {
    // "No": stop running scripts on this page; the next page runs them again.
    webkit_settings_set_enable_javascript(FSettings.Get(), FALSE);
  }
  return true;
}

}  // namespace tolvane
