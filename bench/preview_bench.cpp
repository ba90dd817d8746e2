// The find dialog and the print preview of a 20-page document against printing the same
// document to PDF alone, side by side in one run, in one browser window of the runtime's kind.
//
// Each iteration measures, one after the other (the order alternating):
//   - print_to_pdf: the engine printing the document to a PDF file through GTK's file printer
//     (webkit_print_operation_print), from the call to the operation's "finished";
//   - preview: TPrintPreview::Show to the first page drawn in the preview window (the print,
//     reading the PDF into memory, poppler, the first paint);
//   - find: TFindDialog::Show and a word typed to the number of its matches shown in the dialog.
// Counters are medians over the iterations, and the ratios preview / print_to_pdf and
// find / print_to_pdf.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/preview_bench
#include <benchmark/benchmark.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Browser/BrowserForm.h"
#include "Shared/Ui/Browser/FindDialog.h"
#include "Shared/Ui/Shell/GObjectPtr.h"
#include "Shared/Ui/Print/PrintPreview.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tolvane;

namespace {

constexpr int kPages = 20;

void PumpUntil(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(120)) {
  const auto end = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > end) throw std::runtime_error("timed out");
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(200);
  }
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

// Twenty sheets of text, each ending with a page break but the last.
std::string Document() {
  std::string html = "<style>section{break-after:page;font:12pt serif}section:last-child{break-after:auto}</style>";
  for (int i = 1; i <= kPages; ++i) {
    html += "<section><h1>Section " + std::to_string(i) + "</h1>";
    for (int p = 0; p < 12; ++p)
      html +=
          "<p>A paragraph of the chapter, long enough to fill a line or two of the printed page "
          "with ordinary words in an ordinary font.</p>";
    html += "</section>";
  }
  return html;
}

// The engine alone: the document printed to a PDF file.
double PrintToPdf(WebKitWebView* view, const fs::path& file) {
  const TGCharPtr uri(g_filename_to_uri(file.c_str(), nullptr, nullptr));
  const auto settings = TGObjectPtr<GtkPrintSettings>::Adopt(gtk_print_settings_new());
  gtk_print_settings_set_printer(settings.Get(), g_dgettext("gtk30", "Print to File"));
  gtk_print_settings_set(settings.Get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri.get());
  gtk_print_settings_set(settings.Get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  const auto print = TGObjectPtr<WebKitPrintOperation>::Adopt(webkit_print_operation_new(view));
  webkit_print_operation_set_print_settings(print.Get(), settings.Get());
  bool finished = false, failed = false;
  g_signal_connect(print.Get(), "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer done) {
                     *static_cast<bool*>(done) = true;
                   }),
                   &finished);
  g_signal_connect(print.Get(), "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError*, gpointer bad) {
                     *static_cast<bool*>(bad) = true;
                   }),
                   &failed);
  const auto start = Clock::now();
  webkit_print_operation_print(print.Get());
  PumpUntil([&] { return finished; });
  const double ms = MsSince(start);
  if (failed || fs::file_size(file) == 0) throw std::runtime_error("printing to PDF failed");
  fs::remove(file);
  return ms;
}

double PreviewFirstPage(WebKitWebView* view, GtkWindow* parent) {
  const auto start = Clock::now();
  TPrintPreview::Show(view, parent);
  TPrintPreview* preview = TPrintPreview::Of(view);
  PumpUntil([&] { return preview->PageDrawn() || preview->State() == TPrintPreview::TState::Failed; });
  const double ms = MsSince(start);
  if (preview->State() != TPrintPreview::TState::Ready || preview->PageCount() != kPages)
    throw std::runtime_error("the preview did not show the " + std::to_string(kPages) + " pages");
  preview->Close();
  PumpUntil([&] { return TPrintPreview::Of(view) == nullptr; });
  return ms;
}

double FindFirstCount(WebKitWebView* view, GtkWindow* parent) {
  const auto start = Clock::now();
  TFindDialog::Show(view, parent);
  TFindDialog* dialog = TFindDialog::Of(view);
  gtk_entry_set_text(dialog->Entry(), "Section");
  PumpUntil([&] { return dialog->Idle() && gtk_widget_get_mapped(GTK_WIDGET(dialog->Window())); });
  const double ms = MsSince(start);
  if (dialog->MatchCount() != kPages) throw std::runtime_error("the find dialog counted " + dialog->Status());
  dialog->Close();
  gtk_entry_set_text(dialog->Entry(), "");
  return ms;
}

void BM_PreviewAndFindVsPrintToPdf(benchmark::State& state) {
  if (!gtk_init_check(nullptr, nullptr)) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  TApplication::SetTitle("Previewbench");
  TBrowserForm form(nullptr, nullptr);
  gtk_window_set_default_size(form.Form(), 900, 700);
  gtk_widget_show(GTK_WIDGET(form.Form()));
  bool loaded = false;
  g_signal_connect(form.WebBrowser, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer done) {
                     if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(form.WebBrowser, Document().c_str(), "http://localhost/");
  PumpUntil([&] { return loaded && gtk_widget_get_mapped(GTK_WIDGET(form.WebBrowser)); });
  const fs::path pdf = fs::temp_directory_path() / ("tolvane-preview-bench-" + std::to_string(getpid()) + ".pdf");

  // One round unmeasured: the engine's first print starts its printer list.
  PrintToPdf(form.WebBrowser, pdf);
  PreviewFirstPage(form.WebBrowser, form.Form());
  FindFirstCount(form.WebBrowser, form.Form());

  std::vector<double> print, preview, find;
  for (auto _ : state) {
    // Alternate the order, so that neither side always runs right after the other.
    const bool printFirst = print.size() % 2 == 0;
    if (printFirst) print.push_back(PrintToPdf(form.WebBrowser, pdf));
    preview.push_back(PreviewFirstPage(form.WebBrowser, form.Form()));
    find.push_back(FindFirstCount(form.WebBrowser, form.Form()));
    if (!printFirst) print.push_back(PrintToPdf(form.WebBrowser, pdf));
    state.SetIterationTime(preview.back() / 1000.0);
  }
  state.counters["print_to_pdf_ms"] = Median(print);
  state.counters["preview_ms"] = Median(preview);
  state.counters["find_ms"] = Median(find);
  state.counters["preview_ratio"] = Median(preview) / Median(print);
  state.counters["find_ratio"] = Median(find) / Median(print);
}
BENCHMARK(BM_PreviewAndFindVsPrintToPdf)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
