// The baseline of bench/startup_bench.cpp: the smallest WebKitGTK program that shows a page —
// one window, one web view on an ephemeral context (as the runtime's), nothing else.
//   minimal_browser URL [WIDTH HEIGHT]
// Writes "load-finished" to standard error when the page has loaded, and "alert MS TEXT" for a
// page's alert() (answered at once); ends on SIGTERM.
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
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) {
                       std::fprintf(stderr, "load-finished\n");
                       std::fflush(stderr);
                     }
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
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
