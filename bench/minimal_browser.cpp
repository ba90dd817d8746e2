// The baseline of bench/startup_bench.cpp: the smallest WebKitGTK program that shows a page —
// one window, one web view on an ephemeral context (as the runtime's), nothing else.
//   minimal_browser URL [WIDTH HEIGHT]
// Writes "load-finished URL" to standard error when a page has loaded; ends on SIGTERM or when
// the page closes its window. With MINIMAL_BROWSER_DATA=FOLDER its website data is kept in
// FOLDER (the baseline of bench/reader_data.sh).
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  gdk_set_allowed_backends("x11,*");
  gtk_init(&argc, &argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: minimal_browser URL [WIDTH HEIGHT]\n");
    return 2;
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), argc > 3 ? std::atoi(argv[2]) : 800,
                              argc > 3 ? std::atoi(argv[3]) : 600);
  WebKitWebContext* context = nullptr;
  if (const char* folder = std::getenv("MINIMAL_BROWSER_DATA")) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", folder,
                                                                     "base-cache-directory", folder, nullptr);
    context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  } else {
    context = webkit_web_context_new_ephemeral();
  }
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { gtk_main_quit(); }), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) {
                       std::fprintf(stderr, "load-finished %s\n", webkit_web_view_get_uri(v));
                       std::fflush(stderr);
                     }
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(
      SIGTERM, +[](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
