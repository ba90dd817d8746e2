// Prints a web view's document to PDF, as the engine would print it on paper, and hands the
// bytes back in memory.
//
// The engine can print only to a printer; GTK's "Print to File" printer writes the PDF into a
// private temporary folder (made 0700 by g_dir_make_tmp, the file created 0600 before the engine
// opens it). The file is read and deleted, with its folder, as soon as the engine reports the
// job finished, so no copy of the document stays on disk. When a job is destroyed while the
// engine still prints, the file is deleted once the engine has finished; folders of prints
// that never finish are deleted when the program exits.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {

class TPdfPrintJob {
public:
  // pdf: the document, or null with error set (a text for the user).
  using TDone = std::function<void(TGBytesPtr pdf, const std::string& error)>;

  // Starts printing view with pageSetup (null: the default paper) and returns at once; done
  // runs later on the main loop, exactly once, unless the job is destroyed first. The owner may
  // destroy the job inside done.
  TPdfPrintJob(WebKitWebView* view, GtkPageSetup* pageSetup, TDone done);
  // done will not run; a temporary file the engine is still writing goes when it has finished.
  ~TPdfPrintJob();
  TPdfPrintJob(const TPdfPrintJob&) = delete;
  TPdfPrintJob& operator=(const TPdfPrintJob&) = delete;

  // The temporary PDF of this job (deleted once the job ends).
  const std::string& FilePath() const { return FFile; }

  // Deletes the folders of prints still running (the program is ending).
  static void DeleteLeftovers();

private:
  void Begin(WebKitWebView* view, GtkPageSetup* pageSetup);
  void Failed(GError* error);
  void Finished();
  void Fail(const std::string& error);
  void End(TGBytesPtr pdf, const std::string& error);

  TDone FDone;
  std::string FFolder;
  std::string FFile;
  std::string FError;
  TGObjectPtr<WebKitPrintOperation> FOperation;
  bool FPrinting = false;  // the engine has the operation and has not reported it finished
  guint FFailSource = 0;
};

}  // namespace tolvane
