// What readers expect of any browser window beyond the page: full screen, the mouse's back and
// forward buttons, closing by key.
#include "Shared/Ui/Browser/BrowserForm.h"
#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Shell/GlobalMainForm.h"
#include "Shared/Ui/Shell/SignalConnect.h"

namespace tolvane {

namespace {

// The mouse's side buttons as X11 and Wayland number them.
constexpr guint kBackButton = 8;
constexpr guint kForwardButton = 9;

}  // namespace

void TBrowserForm::InstallHabits() {
  gtk_widget_add_events(GTK_WIDGET(WebBrowser), GDK_BUTTON_PRESS_MASK);
  Connect<&TBrowserForm::WebBrowserButtonPress>(WebBrowser, "button-press-event", this);
}

bool TBrowserForm::WebBrowserButtonPress(GdkEvent* event) {
  if (event->type != GDK_BUTTON_PRESS) return false;
  if (event->button.button == kBackButton) {
    webkit_web_view_go_back(WebBrowser);
    return true;
  }
  if (event->button.button == kForwardButton) {
    webkit_web_view_go_forward(WebBrowser);
    return true;
  }
  return false;
}

void TBrowserForm::ToggleFullScreen() {
  GtkWindow* window = TopLevel();
  if (!window) return;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)) gtk_window_unfullscreen(window);
  else gtk_window_fullscreen(window);
}

bool TBrowserForm::OffersCloseBox() const {
  GtkWindow* window = TopLevel();
  return window && gtk_window_get_decorated(window) && gtk_window_get_deletable(window);
}

// Ctrl+W is the window's close box: a pop-up hides, the main window ends the program. A
// window the author made without a frame has no close box, and so no Ctrl+W.
bool TBrowserForm::CloseByKey() {
  if (!OffersCloseBox()) return false;
  TApplication::Diag(IsPopup() ? "close-key popup" : "close-key main");
  gtk_window_close(TopLevel());
  return true;
}

bool TBrowserForm::QuitByKey() {
  if (!OffersCloseBox() || !GlobalMainForm) return false;
  TApplication::Diag("quit-key");
  GlobalMainForm->Close();
  return true;
}

}  // namespace tolvane
