// The script dialogs of the browsers (alert, confirm, prompt, leaving a page), and the
// script-error question, in message boxes titled with the window's caption.
#include "Shared/Ui/Browser/BrowserForm.h"

#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Browser/BrowserUserContent.h"

namespace tolvane {

bool TBrowserForm::WebBrowserScriptDialog(WebKitScriptDialog* dialog) {
  // A pop-up the reader cannot see yet (its creator not known) or never will (refused) shows no
  // dialog: the page's call returns as if the dialog had been dismissed.
  if (FCreatorPending || FDiscarded) return true;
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
                       " caption=" + FCaption + " text=" + message);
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
