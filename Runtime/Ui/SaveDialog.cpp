#include "Runtime/Ui/SaveDialog.h"

#include <sys/stat.h>

#include "Shared/Core/StrUtils.h"
#include "Shared/Core/TextRules.h"
#include "Shared/Ui/Shell/Application.h"

namespace tolvane {

TSaveDialog::~TSaveDialog() {
  if (FDialog) gtk_widget_destroy(FDialog.Get());
}

void TSaveDialog::ApplyFilter() {
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(FDialog.Get());
  GSList* old = gtk_file_chooser_list_filters(chooser);
  for (GSList* f = old; f; f = f->next) gtk_file_chooser_remove_filter(chooser, GTK_FILE_FILTER(f->data));
  g_slist_free(old);
  const TArrayStrings parts = TStrUtils::ExplodeStrings("|", Filter);
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, parts[i].c_str());
    for (const std::string& pattern : TStrUtils::ExplodeStrings(";", parts[i + 1])) {
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

bool TSaveDialog::ConfirmReplace(const std::string& path) {
  TGCharPtr name(g_filename_display_basename(path.c_str()));
  GtkWidget* ask = gtk_message_dialog_new(GTK_WINDOW(FDialog.Get()), GTK_DIALOG_MODAL,
                                          GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO,
                                          "A file named \"%s\" already exists. Do you want to replace it?",
                                          name.get());
  gtk_window_set_title(GTK_WINDOW(ask), TApplication::Title().c_str());
  const int response = TApplication::RunModal(GTK_DIALOG(ask));
  gtk_widget_destroy(ask);
  return response == GTK_RESPONSE_YES;
}

bool TSaveDialog::Execute() {
  if (!FDialog) {
    FDialog = TGObjectPtr<GtkWidget>::Ref(gtk_file_chooser_dialog_new(
        "Save As", FOwner, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL, "_Save",
        GTK_RESPONSE_ACCEPT, nullptr));
    gtk_window_set_modal(GTK_WINDOW(FDialog.Get()), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(FDialog.Get()), GTK_RESPONSE_ACCEPT);
    // Replacing a file of the reader's is asked first.
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(FDialog.Get()), TRUE);
  }
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(FDialog.Get());
  ApplyFilter();
  if (!FileName.empty()) {
    // The folder and the name are set apart: the chooser's set_filename fills the name field
    // only once the folder has been read, so a quick reader (or a loaded machine) could see and
    // accept the name typed the time before.
    const std::size_t slash = FileName.rfind('/');
    if (slash != std::string::npos) {
      gtk_file_chooser_set_current_folder(chooser, FileName.substr(0, slash == 0 ? 1 : slash).c_str());
    }
    gtk_file_chooser_set_current_name(
        chooser, FileName.substr(slash == std::string::npos ? 0 : slash + 1).c_str());
  }

  for (;;) {
    const int response = TApplication::RunModal(GTK_DIALOG(FDialog.Get()));
    if (response != GTK_RESPONSE_ACCEPT) break;
    const TGCharPtr chosen(gtk_file_chooser_get_filename(chooser));
    if (!chosen) continue;
    std::string path = chosen.get();
    const std::string name = path.substr(path.rfind('/') + 1);
    if (!DefaultExt.empty() && ExtensionOf(name).empty()) {
      path += "." + DefaultExt;
      // The chooser asked about the name as typed; the name with the extension is asked here.
      struct stat st;
      if (lstat(path.c_str(), &st) == 0 && !ConfirmReplace(path)) continue;
    }
    gtk_widget_hide(FDialog.Get());
    FileName = path;
    return true;
  }
  gtk_widget_hide(FDialog.Get());
  return false;
}

}  // namespace tolvane
