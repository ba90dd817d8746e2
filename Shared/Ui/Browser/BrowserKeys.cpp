// Keyboard shortcuts of the browsers, and the guard against a key that the engine hands back
// after the page left it unhandled (delivered twice otherwise).
#include "Shared/Ui/Browser/BrowserForm.h"

#include <algorithm>

#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Browser/FindDialog.h"

namespace tolvane {

bool TBrowserForm::WebBrowserKeyEvent(const GdkEventKey& key) {
  const TKeyStamp stamp{key.time, key.keyval, key.state, key.hardware_keycode};
  // The engine hands unhandled presses back in order: presses before the one that comes back
  // were taken by the page.
  const auto back = std::find(FPassedKeys.begin(), FPassedKeys.end(), stamp);
  if (back != FPassedKeys.end()) {
    FPassedKeys.erase(FPassedKeys.begin(), back + 1);
    return false;
  }
  const bool handled = TApplication::Guard(false, [&] { return WebBrowserKeyPress(key); });
  if (!handled) {
    FPassedKeys.push_back(stamp);
    // A page that takes every key never hands one back: keep only the recent ones.
    if (FPassedKeys.size() > 32) FPassedKeys.pop_front();
  }
  return handled;
}

bool TBrowserForm::WebBrowserKeyPress(const GdkEventKey& key) {
  if (OnKeyDown && OnKeyDown(key)) return true;
  const GdkModifierType mods =
      static_cast<GdkModifierType>(key.state & gtk_accelerator_get_default_mod_mask());
  const guint k = gdk_keyval_to_lower(key.keyval);
  if (mods == GDK_CONTROL_MASK) {
    switch (k) {
      case GDK_KEY_f:
        if (OnFind) OnFind(*this);
        else TFindDialog::Show(WebBrowser, TopLevel());
        return true;
      case GDK_KEY_p: {
        const auto print = TGObjectPtr<WebKitPrintOperation>::Adopt(webkit_print_operation_new(WebBrowser));
        RunPrintDialog(print.Get());
        return true;
      }
      case GDK_KEY_r:
        webkit_web_view_reload(WebBrowser);
        return true;
      case GDK_KEY_n: {
        const char* uri = webkit_web_view_get_uri(WebBrowser);
        TBrowserForm& popup = OpenPopup(WebBrowser);
        gtk_widget_show(GTK_WIDGET(popup.Form()));
        if (uri) popup.Navigate(uri);
        return true;
      }
      case GDK_KEY_plus:
      case GDK_KEY_equal:
      case GDK_KEY_KP_Add:
        webkit_web_view_set_zoom_level(WebBrowser, webkit_web_view_get_zoom_level(WebBrowser) * 1.1);
        return true;
      case GDK_KEY_minus:
      case GDK_KEY_KP_Subtract:
        webkit_web_view_set_zoom_level(WebBrowser, webkit_web_view_get_zoom_level(WebBrowser) / 1.1);
        return true;
      case GDK_KEY_0:
      case GDK_KEY_KP_0:
        webkit_web_view_set_zoom_level(WebBrowser, 1.0);
        return true;
      case GDK_KEY_y:
        return true;  // withheld from the page: publications are written expecting Ctrl+Y to do nothing
      default:
        return false;
    }
  }
  if (mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK) && (k == GDK_KEY_plus || k == GDK_KEY_equal)) {
    webkit_web_view_set_zoom_level(WebBrowser, webkit_web_view_get_zoom_level(WebBrowser) * 1.1);
    return true;
  }
  if (mods == 0 && key.keyval == GDK_KEY_F5) {
    webkit_web_view_reload(WebBrowser);
    return true;
  }
  if (mods == GDK_MOD1_MASK && (key.keyval == GDK_KEY_Left || key.keyval == GDK_KEY_KP_Left)) {
    webkit_web_view_go_back(WebBrowser);
    return true;
  }
  if (mods == GDK_MOD1_MASK && (key.keyval == GDK_KEY_Right || key.keyval == GDK_KEY_KP_Right)) {
    webkit_web_view_go_forward(WebBrowser);
    return true;
  }
  return false;
}

}  // namespace tolvane
