#include "Shared/Ui/Print/PdfPrintJob.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <set>
#include <utility>

#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Shell/SignalConnect.h"

namespace tolvane {

namespace {

// The temporary folders of prints under way: what the program deletes if it ends first.
std::set<std::string>& PrintFolders() {
  static std::set<std::string> folders;
  return folders;
}

void DeleteFolder(const std::string& folder) {
  if (folder.empty()) return;
  // The folder is one print's own (random name, 0700): whatever the printer left in it goes.
  if (GDir* dir = g_dir_open(folder.c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(dir)) unlink((folder + "/" + name).c_str());
    g_dir_close(dir);
  }
  rmdir(folder.c_str());
  PrintFolders().erase(folder);
}

// A print whose job has gone before the engine finished: it keeps the operation, which the
// engine is still writing through, and deletes the folder when the engine reports it finished.
struct TLeftover {
  TGObjectPtr<WebKitPrintOperation> Operation;
  std::string Folder;
  ~TLeftover() { DeleteFolder(Folder); }

  static void Keep(TGObjectPtr<WebKitPrintOperation> operation, std::string folder) {
    WebKitPrintOperation* raw = operation.Get();
    auto* leftover = new TLeftover{std::move(operation), std::move(folder)};
    // The connection owns the leftover; taking the handler off at the end frees it.
    g_signal_connect_data(
        raw, "finished", G_CALLBACK(&TLeftover::Finished), leftover,
        +[](gpointer p, GClosure*) { delete static_cast<TLeftover*>(p); }, GConnectFlags(0));
  }
  static void Finished(WebKitPrintOperation* operation, gpointer self) {
    g_signal_handlers_disconnect_by_data(operation, self);
  }
};

// The name of GTK's file printer is translated; the engine looks the printer up by that name.
const char* FilePrinterName() { return g_dgettext("gtk30", "Print to File"); }

}  // namespace

TPdfPrintJob::TPdfPrintJob(WebKitWebView* view, GtkPageSetup* pageSetup, TDone done) : FDone(std::move(done)) {
  static const bool cleanupAtExit = [] {
    // The folder list is made before this handler is registered, so it still exists when it runs.
    PrintFolders();
    std::atexit([] { DeleteLeftovers(); });
    return true;
  }();
  (void)cleanupAtExit;
  Begin(view, pageSetup);
}

void TPdfPrintJob::Begin(WebKitWebView* view, GtkPageSetup* pageSetup) {
  GError* raw = nullptr;
  const TGCharPtr folder(g_dir_make_tmp("tolvane-print-XXXXXX", &raw));
  const TGErrorPtr error(raw);
  if (!folder) {
    Fail(std::string("No temporary folder for printing: ") + (error ? error->message : "unknown error"));
    return;
  }
  FFolder = folder.get();
  PrintFolders().insert(FFolder);
  FFile = FFolder + "/document.pdf";
  // Made here, private, before the printer opens it: the printer keeps the file's mode.
  const int fd = open(FFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    Fail("No temporary file for printing: " + std::string(g_strerror(errno)));
    return;
  }
  close(fd);

  const TGCharPtr uri(g_filename_to_uri(FFile.c_str(), nullptr, nullptr));
  const auto settings = TGObjectPtr<GtkPrintSettings>::Adopt(gtk_print_settings_new());
  gtk_print_settings_set_printer(settings.Get(), FilePrinterName());
  gtk_print_settings_set(settings.Get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
  gtk_print_settings_set(settings.Get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");

  FOperation = TGObjectPtr<WebKitPrintOperation>::Adopt(webkit_print_operation_new(view));
  webkit_print_operation_set_print_settings(FOperation.Get(), settings.Get());
  if (pageSetup) webkit_print_operation_set_page_setup(FOperation.Get(), pageSetup);
  Connect<&TPdfPrintJob::Failed>(FOperation.Get(), "failed", this);
  Connect<&TPdfPrintJob::Finished>(FOperation.Get(), "finished", this);
  FPrinting = true;
  webkit_print_operation_print(FOperation.Get());
}

void TPdfPrintJob::Failed(GError* error) {
  // The engine reports "finished" next.
  FError = error && error->message ? error->message : "Printing failed";
}

void TPdfPrintJob::Fail(const std::string& error) {
  // Reported from the main loop, as a finished print is: never inside the constructor.
  FError = error;
  FFailSource = g_idle_add(
      +[](gpointer self) -> gboolean {
        auto* job = static_cast<TPdfPrintJob*>(self);
        job->FFailSource = 0;
        TApplication::Guard([&] { job->End(nullptr, job->FError); });
        return G_SOURCE_REMOVE;
      },
      this);
}

void TPdfPrintJob::Finished() {
  FPrinting = false;
  if (!FError.empty()) {
    End(nullptr, FError);
    return;
  }
  gchar* data = nullptr;
  gsize size = 0;
  GError* raw = nullptr;
  if (!g_file_get_contents(FFile.c_str(), &data, &size, &raw)) {
    const TGErrorPtr error(raw);
    End(nullptr, std::string("The printed document cannot be read: ") + (error ? error->message : ""));
    return;
  }
  TGBytesPtr pdf(g_bytes_new_take(data, size));
  if (size == 0) {
    End(nullptr, "The printed document is empty.");
    return;
  }
  End(std::move(pdf), std::string());
}

void TPdfPrintJob::End(TGBytesPtr pdf, const std::string& error) {
  // The file and its folder go first; done is the last thing the job does, since it may end it.
  DeleteFolder(FFolder);
  FFolder.clear();
  const TDone done = std::move(FDone);
  FDone = nullptr;
  const std::string message = error;  // error may be the job's own
  if (done) done(std::move(pdf), message);
}

TPdfPrintJob::~TPdfPrintJob() {
  if (FFailSource) g_source_remove(FFailSource);
  if (FOperation) g_signal_handlers_disconnect_by_data(FOperation.Get(), this);
  if (FPrinting) TLeftover::Keep(std::move(FOperation), std::move(FFolder));
  else DeleteFolder(FFolder);
}

void TPdfPrintJob::DeleteLeftovers() {
  const std::set<std::string> folders = PrintFolders();
  for (const std::string& folder : folders) DeleteFolder(folder);
}

}  // namespace tolvane
