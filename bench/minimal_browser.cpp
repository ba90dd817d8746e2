// The baseline of the window benchmarks: the smallest WebKitGTK program that shows a page — one
// window, one web view on an ephemeral context (as the runtime's), nothing else.
//   minimal_browser [--memory DIR] [--cache-model viewer|document-browser|browser] [--reload]
//                   URL [WIDTH HEIGHT]
// Writes "load-finished" to standard error when the page has loaded, and "alert MS TEXT" for a
// page's alert() (answered at once); ends on SIGTERM or when
// the page closes its window. With TOLVANE_DIAGNOSTICS=1 it also writes the runtime's start-up
// steps that it has too, "startup-step NAME MICROSECONDS" (CLOCK_MONOTONIC). With MINIMAL_BROWSER_DATA=FOLDER its website data is kept in
// FOLDER (the baseline of bench/reader_data.sh); otherwise the context is ephemeral.
//   --memory DIR   also serves every file below DIR from memory (read at start) through a
//                  scheme of its own, mem: (mem://x/a/b.js is DIR/x/a/b.js): the engine's floor
//                  for a custom scheme. Each load-finished line then says how many requests the
//                  scheme has had so far ("load-finished requests=N").
//   --cache-model  the engine's cache model (default: the engine's own, browser)
//   --reload       reloads the page once after it first loaded
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

std::map<std::string, GBytes*> Files;  // path below DIR, with its leading "/"
unsigned Requests = 0;
bool ReloadOnce = false;

void LoadFolder(const char* dir) {
  const std::filesystem::path root(dir);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Files["/" + entry.path().lexically_relative(root).string()] = g_bytes_new(data.data(), data.size());
  }
}

void ServeFromMemory(WebKitURISchemeRequest* request, gpointer) {
  ++Requests;
  // mem://HOST/PATH: the host is the first folder below DIR, as tvp's is.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = uri + std::strlen("mem:/");
  if (const std::size_t cut = path.find_first_of("?#"); cut != std::string::npos) path.resize(cut);
  const auto found = Files.find(path);
  if (found == Files.end()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(found->second);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(found->second)), nullptr);
  g_object_unref(stream);
}

void Step(const char* name) {
  static const bool on = [] {
    const char* v = std::getenv("TOLVANE_DIAGNOSTICS");
    return v && std::strcmp(v, "1") == 0;
  }();
  if (!on) return;
  std::fprintf(stderr, "startup-step %s %lld\n", name, static_cast<long long>(g_get_monotonic_time()));
  std::fflush(stderr);
}

}  // namespace

int main(int argc, char** argv) {
  Step("run");
  gdk_set_allowed_backends("x11,*");
  gtk_init(&argc, &argv);
  Step("gtk-ready");
  const char* memory = nullptr;
  const char* cacheModel = nullptr;
  int arg = 1;
  for (; arg < argc && std::strncmp(argv[arg], "--", 2) == 0; ++arg) {
    if (std::strcmp(argv[arg], "--memory") == 0 && arg + 1 < argc) memory = argv[++arg];
    else if (std::strcmp(argv[arg], "--cache-model") == 0 && arg + 1 < argc) cacheModel = argv[++arg];
    else if (std::strcmp(argv[arg], "--reload") == 0) ReloadOnce = true;
    else break;
  }
  if (arg >= argc || std::strncmp(argv[arg], "--", 2) == 0) {
    std::fprintf(stderr,
                 "usage: minimal_browser [--memory DIR] [--cache-model viewer|document-browser|browser] [--reload] URL "
                 "[WIDTH HEIGHT]\n");
    return 2;
  }
  const char* url = argv[arg];
  const bool sized = argc > arg + 2;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), sized ? std::atoi(argv[arg + 1]) : 800,
                              sized ? std::atoi(argv[arg + 2]) : 600);
  WebKitWebContext* context = nullptr;
  if (const char* folder = std::getenv("MINIMAL_BROWSER_DATA")) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", folder,
                                                                     "base-cache-directory", folder, nullptr);
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  } else {
    context = webkit_web_context_new_ephemeral();
  }
  Step("web-context");
  if (cacheModel) {
    const WebKitCacheModel model = std::strcmp(cacheModel, "viewer") == 0 ? WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER
                                   : std::strcmp(cacheModel, "document-browser") == 0
                                       ? WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER
                                       : WEBKIT_CACHE_MODEL_WEB_BROWSER;
    webkit_web_context_set_cache_model(context, model);
  }
  if (memory) {
    LoadFolder(memory);
    webkit_web_context_register_uri_scheme(context, "mem", ServeFromMemory, nullptr, nullptr);
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  Step("browser-made");
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { gtk_main_quit(); }), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_COMMITTED) Step("load-committed");
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     Step("load-finished");
                     if (ReloadOnce) {
                       ReloadOnce = false;
                       std::fprintf(stderr, "first-load requests=%u\n", Requests);
                       webkit_web_view_reload(view);
                       return;
                     }
                     if (Files.empty()) std::fprintf(stderr, "load-finished\n");
                     else std::fprintf(stderr, "load-finished requests=%u\n", Requests);
                     std::fflush(stderr);
                   }),
                   nullptr);
  // A page's alert() is written out with the milliseconds since start, and answered: the big
  // page benchmark's page says when its load event ran.
  static const gint64 start = g_get_monotonic_time();
  g_signal_connect(view, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer) -> gboolean {
                     if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
                     std::fprintf(stderr, "alert %lld %s\n", static_cast<long long>((g_get_monotonic_time() - start) / 1000),
                                  webkit_script_dialog_get_message(dialog));
                     std::fflush(stderr);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(
      SIGTERM, +[](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  Step("navigated");
  gtk_widget_show_all(window);
  Step("window-shown");
  gtk_main();
  g_object_unref(context);
  return 0;
}
