// The zoom of the browsers: Ctrl and the mouse wheel, and the level kept for the next run.
#include <cmath>

#include "Shared/Ui/Browser/BrowserForm.h"
#include "Shared/Ui/Browser/ReaderState.h"
#include "Shared/Ui/Shell/SignalConnect.h"

namespace tolvane {

void TBrowserForm::InstallZoom() {
  webkit_web_view_set_zoom_level(WebBrowser, TReaderState::Zoom());
  // Every change, by key, wheel or the page's own process, is the reader's latest choice.
  Connect<&TBrowserForm::WebBrowserZoomChanged>(WebBrowser, "notify::zoom-level", this);
  gtk_widget_add_events(GTK_WIDGET(WebBrowser), GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
  Connect<&TBrowserForm::WebBrowserScroll>(WebBrowser, "scroll-event", this);
}

void TBrowserForm::WebBrowserZoomChanged(GParamSpec*) {
  TReaderState::SetZoom(webkit_web_view_get_zoom_level(WebBrowser));
}

void TBrowserForm::ZoomBy(double factor) {
  webkit_web_view_set_zoom_level(WebBrowser, webkit_web_view_get_zoom_level(WebBrowser) * factor);
}

bool TBrowserForm::WebBrowserScroll(GdkEvent* event) {
  const GdkEventScroll& scroll = event->scroll;
  if ((scroll.state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return false;
  // A wheel's notch is one step; a touchpad's smooth scrolling adds up to steps of the same size.
  double steps = 0;
  if (scroll.direction == GDK_SCROLL_UP) steps = 1;
  else if (scroll.direction == GDK_SCROLL_DOWN) steps = -1;
  else if (scroll.direction == GDK_SCROLL_SMOOTH) steps = -scroll.delta_y;
  if (steps != 0) ZoomBy(std::pow(kZoomStep, steps));
  return true;  // Ctrl with the wheel never scrolls the page
}

}  // namespace tolvane
