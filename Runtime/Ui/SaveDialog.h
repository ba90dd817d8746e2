// The main window's save dialog: one GTK file chooser in save mode, reused for every save, so
// that it starts with the name chosen the last time.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {

class TSaveDialog {
public:
  explicit TSaveDialog(GtkWindow* owner) : FOwner(owner) {}
  ~TSaveDialog();
  TSaveDialog(const TSaveDialog&) = delete;
  TSaveDialog& operator=(const TSaveDialog&) = delete;

  // Appended (with a dot) to a chosen name that has no extension.
  std::string DefaultExt;
  // "Description|pattern" pairs joined by "|": "ZIP|*.zip".
  std::string Filter;
  // The full path chosen the last time; the dialog starts with it. Empty the first time.
  std::string FileName;

  // Shows the dialog modally; true when the user chose a file (FileName is then set). Replacing
  // an existing file is asked first, also when the default extension makes the name.
  bool Execute();

  // The dialog while it exists (created on first use).
  GtkFileChooserDialog* Dialog() const {
    return FDialog ? GTK_FILE_CHOOSER_DIALOG(FDialog.Get()) : nullptr;
  }

private:
  void ApplyFilter();
  bool ConfirmReplace(const std::string& path);

  GtkWindow* FOwner;
  TGObjectPtr<GtkWidget> FDialog;
};

}  // namespace tolvane
