#include "Shared/Ui/Styles/DialogFrame.h"

#include "Shared/Ui/Shell/DisplayKind.h"

namespace tolvane {
namespace {

void Apply(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  // The Motif hints are X11's; a Wayland compositor draws no frame of its own for them.
  if (!window || !OnX11()) return;
  gdk_window_set_functions(window, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
  // Border, caption and the window menu; no minimise or maximise button.
  gdk_window_set_decorations(window, static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU));
}

}  // namespace

void SetDialogFrame(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  if (gtk_widget_get_realized(widget)) {
    Apply(widget);
    return;
  }
  // Once per window: the handler stays connected for later re-realizations.
  g_signal_connect(widget, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer) { Apply(w); }), nullptr);
}

}  // namespace tolvane
