// The script dialogs of the browsers (alert, confirm, prompt, leaving a page), and the
// script-error question, in message boxes titled with the window's caption; those of a
// document of another origin are titled with its origin and can be stopped.
#include "Shared/Ui/Browser/BrowserForm.h"

#include "Shared/Core/TvpAddress.h"
#include "Shared/Ui/Browser/BrowserUserContent.h"
#include "Shared/Ui/Browser/DeveloperTools.h"
#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Shell/GlobalMainForm.h"

namespace tolvane {

namespace {

// Dialogs of other origins in a row before the reader is offered to stop them.
constexpr int kForeignDialogsBeforeStop = 2;

// "http://127.0.0.1:39897" as "127.0.0.1:39897": the part a reader knows a site by. An opaque
// origin (a data: or sandboxed document) names no site.
std::string OriginTitle(const std::string& origin) {
  const std::size_t scheme = origin.find("://");
  if (origin.empty() || origin == "null") return "A page of another site";
  return scheme == std::string::npos ? origin : origin.substr(scheme + 3);
}

}  // namespace

bool TBrowserForm::WebBrowserScriptDialog(WebKitScriptDialog* dialog) {
  const std::optional<std::string> origin = std::move(FDialogOrigin);
  FDialogOrigin.reset();
  // A pop-up the reader cannot see yet (its creator not known) or never will (refused) shows no
  // dialog: the page's call returns as if the dialog had been dismissed. So does every page once
  // the program is closing: a page that asks again and again must not hold it open.
  if (FCreatorPending || FDiscarded) return true;
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  // A page whose dialog the program's closing ends, or that asks again while it closes, runs on
  // in its script: a loop of dialogs would keep its process spinning after the program has
  // ended, until the engine's own watchdog stopped it ten seconds later. The page goes with the
  // window in any case, so its process is ended here. (Leaving a page asks only while shown.)
  const auto endPageIfClosing = [&] {
    if (!GlobalMainForm || !GlobalMainForm->Closing()) return false;
    if (type != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) webkit_web_view_terminate_web_process(WebBrowser);
    return true;
  };
  if (endPageIfClosing()) return true;
  // The engine extension marks every document's dialogs with its origin; an unmarked one comes
  // from a document it could not mark. Without the extension in the page's process nothing is
  // marked, and the dialogs are taken as the publication's, as they always were.
  const bool foreign = type != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM && FExtensionReady &&
                       !(origin && IsTvpAddress(*origin));
  if (!foreign) {
    FForeignDialogsInRow = 0;
  } else if (FForeignDialogsStopped) {
    return true;
  }
  const bool offerStop = foreign && ++FForeignDialogsInRow > kForeignDialogsBeforeStop;
  std::string message = webkit_script_dialog_get_message(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM && TDeveloperTools::Enabled() && message.starts_with(ScriptErrorMark())) {
    TDeveloperTools::ReportScriptError(std::string_view(message).substr(ScriptErrorMark().size()));
    if (!FShowScriptErrors) {  // the publication hides them from readers: scripts go on
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      return true;
    }
  }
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
  // (the default icon of every window). Another site's dialog says whose it is: the reader's
  // answer goes there.
  const std::string title = foreign ? OriginTitle(origin.value_or("")) : FCaption;
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  GtkWidget* stop = nullptr;
  if (offerStop) {
    stop = gtk_check_button_new_with_mnemonic("_Prevent this page from creating additional dialogs");
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), stop, FALSE, FALSE, 0);
    gtk_widget_show(stop);
  }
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
                       " caption=" + title + " text=" + message);
  }
  const int response = TApplication::RunModal(GTK_DIALOG(box));
  const bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;

  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, yes);
  } else if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    // Cancel answers null to the page; OK answers the text.
    if (yes) webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(GTK_ENTRY(entry)));
  }
  if (stop && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(stop))) FForeignDialogsStopped = true;
  gtk_widget_destroy(box);
  if (endPageIfClosing()) return true;
  if (scriptError && !yes) {
    // "No": stop running scripts on this page; the next page runs them again.
    webkit_settings_set_enable_javascript(FSettings.Get(), FALSE);
  }
  return true;
}

}  // namespace tolvane
