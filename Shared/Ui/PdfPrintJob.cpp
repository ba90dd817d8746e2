/*
 * Prints a web view into a PDF in a private temporary folder and passes the bytes to a callback.
 * Start makes a job on the heap that belongs to itself: Begin sets up the print, the engine's
 * "finished" signal leads to Finished, and every outcome ends in End, which deletes the job and
 * then runs the callback. A failure during setup takes the same way through an idle step.
 * RunningJobs lists the live jobs, so that their folders can be deleted at exit.
 */
#include "Shared/Ui/PdfPrintJob.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <set>

#include "Shared/Ui/Application.h"

namespace tolvane {

namespace {

std::set<TPdfPrintJob*>& RunningJobs() {
  static std::set<TPdfPrintJob*> jobs;
  return jobs;
}

// The name of GTK's file printer is translated; the engine looks the printer up by that name.
const char* FilePrinterName() { return g_dgettext("gtk30", "Print to File"); }

}  // namespace

TPdfPrintJob* TPdfPrintJob::Start(WebKitWebView* view, GtkPageSetup* pageSetup, TDone done) {
  static const bool cleanupAtExit = [] {
    // The job list is made before this handler is registered, so it still exists when it runs.
    RunningJobs();
    std::atexit([] { DeleteLeftovers(); });
    return true;
  }();
  (void)cleanupAtExit;
  // The caller gets a pointer it must not delete. It dangles once End has run, so it is of use
  // only until the callback.
  auto* job = new TPdfPrintJob;
  job->FDone = std::move(done);
  RunningJobs().insert(job);
  job->Begin(view, pageSetup);
  return job;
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
  g_signal_connect(FOperation.Get(), "failed",
                   G_CALLBACK(+[](WebKitPrintOperation*, GError* e, gpointer self) {
                     TApplication::Guard([&] {
                       // The message is just kept here. WebKit emits "finished" after "failed",
                       // and Finished reports it from there, so the callback runs once.
                       static_cast<TPdfPrintJob*>(self)->FError = e && e->message ? e->message : "Printing failed";
                     });
                   }),
                   this);
  g_signal_connect(FOperation.Get(), "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer self) {
                     TApplication::Guard([&] { static_cast<TPdfPrintJob*>(self)->Finished(); });
                   }),
                   this);
  webkit_print_operation_print(FOperation.Get());
}

void TPdfPrintJob::Fail(const std::string& error) {
  // Reported from the main loop, as a finished print is: never inside Start.
  FError = error;
  FFailSource = g_idle_add(
      +[](gpointer self) -> gboolean {
        auto* job = static_cast<TPdfPrintJob*>(self);
        // Cleared before End deletes the job, so the destructor does not remove a source that
        // already ends by its return value.
        job->FFailSource = 0;
        TApplication::Guard([&] { job->End(nullptr, job->FError); });
        return G_SOURCE_REMOVE;
      },
      this);
}

void TPdfPrintJob::Finished() {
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
  // The bytes take over the buffer before the size is checked, so it is freed on the empty path
  // too.
  TGBytesPtr pdf(g_bytes_new_take(data, size));
  if (size == 0) {
    End(nullptr, "The printed document is empty.");
    return;
  }
  End(std::move(pdf), std::string());
}

// Callback and message are moved or copied to locals first, because error may refer to FError,
// which dies with the job. No member may be touched after the delete.
void TPdfPrintJob::End(TGBytesPtr pdf, const std::string& error) {
  TDone done = std::move(FDone);
  const std::string message = error;
  delete this;  // the file and its folder go first
  if (done) TApplication::Guard([&] { done(std::move(pdf), message); });
}

// The print itself goes on. The job still ends through End, which deletes the files and finds no
// callback to run.
void TPdfPrintJob::Cancel() { FDone = nullptr; }

TPdfPrintJob::~TPdfPrintJob() {
  if (FFailSource) g_source_remove(FFailSource);
  if (FOperation) g_signal_handlers_disconnect_by_data(FOperation.Get(), this);
  DeleteFiles();
  RunningJobs().erase(this);
}

void TPdfPrintJob::DeleteFiles() {
  // Empty when the folder could not be made.
  if (FFolder.empty()) return;
  // The folder is this job's own (random name, 0700): whatever the printer left in it goes.
  if (GDir* dir = g_dir_open(FFolder.c_str(), 0, nullptr)) {
    while (const char* name = g_dir_read_name(dir)) unlink((FFolder + "/" + name).c_str());
    g_dir_close(dir);
  }
  // Removes the folder only if it is empty, hence the unlinking before it.
  rmdir(FFolder.c_str());
}

void TPdfPrintJob::DeleteLeftovers() {
  // DeleteFiles leaves the set alone, so the iterators stay valid; the jobs themselves are not
  // deleted here.
  for (TPdfPrintJob* job : RunningJobs()) job->DeleteFiles();
}

}  // namespace tolvane
