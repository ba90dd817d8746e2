// Keyboard shortcuts of the browsers. A page gets every key first, as in a browser: a press it
// handles itself (an editor's own find on Ctrl+F, a game's F5) is its own. The engine sends a
// press that the page left alone (did not prevent its default) through GTK once more, and its
// own handler then lets it go on: the shortcut table acts there, after that handler. Returning
// true from the first delivery instead would leave the engine's handler waiting to let the next
// press go without the page. Arrow keys never come back that way; the engine extension says
// when the page left one alone.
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
    return false;  // the engine's handler passes it on, to WebBrowserShortcut
  }
  // The window's own hook (Escape) acts before the page, whatever the page does with the key.
  if (OnKeyDown && OnKeyDown(key)) return true;
  if (!IsArrowKey(key.keyval)) {
    FPassedKeys.push_back(stamp);
    // A page that takes every key never hands one back: keep only the recent ones.
    if (FPassedKeys.size() > 32) FPassedKeys.pop_front();
  }
  return false;  // on to the page
}

bool TBrowserForm::IsArrowKey(guint keyval) {
  switch (keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_Right:
    case GDK_KEY_Up:
    case GDK_KEY_Down:
    case GDK_KEY_KP_Left:
    case GDK_KEY_KP_Right:
    case GDK_KEY_KP_Up:
    case GDK_KEY_KP_Down:
      return true;
    default:
      return false;
  }
}

bool TBrowserForm::WebBrowserShortcut(const GdkEventKey& key) {
  return RunShortcut(key.state & gtk_accelerator_get_default_mod_mask(), key.keyval);
}

// The engine never hands arrow keys back; the engine extension reports a press of one with a
// modifier that the page left alone (kUnhandledKeyMessage).
void TBrowserForm::WebBrowserUnhandledArrow(const std::string& key, guint mods) {
  const struct {
    const char* Name;
    guint Keyval;
  } arrows[] = {{"ArrowLeft", GDK_KEY_Left}, {"ArrowRight", GDK_KEY_Right}, {"ArrowUp", GDK_KEY_Up}, {"ArrowDown", GDK_KEY_Down}};
  for (const auto& a : arrows) {
    if (key == a.Name) RunShortcut(mods & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK), a.Keyval);
  }
}

bool TBrowserForm::RunShortcut(guint mods, guint keyval) {
  constexpr guint ctrl = GDK_CONTROL_MASK, shift = GDK_SHIFT_MASK, alt = GDK_MOD1_MASK;
  struct TShortcut {
    guint Mods;
    guint Key;  // letters in lower case
    void (*Run)(TBrowserForm&);
  };
  // One line a shortcut. Ctrl+plus comes with Shift on most keyboards, where plus is shifted.
  static constexpr TShortcut kShortcuts[] = {
      {ctrl, GDK_KEY_f, [](TBrowserForm& f) { f.OnFind ? f.OnFind(f) : TFindDialog::Show(f.WebBrowser, f.TopLevel()); }},
      // The search of the whole publication, when the host offers one.
      {ctrl | shift, GDK_KEY_f, [](TBrowserForm& f) { if (f.OnSearch) f.OnSearch(f); }},
      {ctrl, GDK_KEY_p, [](TBrowserForm& f) { f.RunPrintDialog(); }},
      {ctrl, GDK_KEY_r, [](TBrowserForm& f) { webkit_web_view_reload(f.WebBrowser); }},
      {0, GDK_KEY_F5, [](TBrowserForm& f) { webkit_web_view_reload(f.WebBrowser); }},
      {ctrl, GDK_KEY_n, [](TBrowserForm& f) { f.OpenCopyInPopup(); }},
      {ctrl, GDK_KEY_plus, [](TBrowserForm& f) { f.ZoomBy(kZoomStep); }},
      {ctrl | shift, GDK_KEY_plus, [](TBrowserForm& f) { f.ZoomBy(kZoomStep); }},
      {ctrl, GDK_KEY_equal, [](TBrowserForm& f) { f.ZoomBy(kZoomStep); }},
      {ctrl | shift, GDK_KEY_equal, [](TBrowserForm& f) { f.ZoomBy(kZoomStep); }},
      {ctrl, GDK_KEY_KP_Add, [](TBrowserForm& f) { f.ZoomBy(kZoomStep); }},
      {ctrl, GDK_KEY_minus, [](TBrowserForm& f) { f.ZoomBy(1 / kZoomStep); }},
      {ctrl, GDK_KEY_KP_Subtract, [](TBrowserForm& f) { f.ZoomBy(1 / kZoomStep); }},
      {ctrl, GDK_KEY_w, [](TBrowserForm& f) { f.CloseByKey(); }},
      {ctrl, GDK_KEY_q, [](TBrowserForm& f) { f.QuitByKey(); }},
      {0, GDK_KEY_F11, [](TBrowserForm& f) { f.ToggleFullScreen(); }},
      {ctrl, GDK_KEY_0, [](TBrowserForm& f) { webkit_web_view_set_zoom_level(f.WebBrowser, 1.0); }},
      {ctrl, GDK_KEY_KP_0, [](TBrowserForm& f) { webkit_web_view_set_zoom_level(f.WebBrowser, 1.0); }},
      // Publications are written expecting Ctrl+Y to do nothing beyond what their page does.
      {ctrl, GDK_KEY_y, [](TBrowserForm&) {}},
      // Arrows (the keypad's too) come from WebBrowserUnhandledArrow.
      {alt, GDK_KEY_Left, [](TBrowserForm& f) { webkit_web_view_go_back(f.WebBrowser); }},
      {alt, GDK_KEY_Right, [](TBrowserForm& f) { webkit_web_view_go_forward(f.WebBrowser); }},
  };
  const guint k = gdk_keyval_to_lower(keyval);
  for (const TShortcut& s : kShortcuts) {
    if (s.Mods == mods && s.Key == k) {
      s.Run(*this);
      return true;
    }
  }
  return false;
}

void TBrowserForm::RunPrintDialog() {
  const auto print = TGObjectPtr<WebKitPrintOperation>::Adopt(webkit_print_operation_new(WebBrowser));
  RunPrintDialog(print.Get());
}

void TBrowserForm::OpenCopyInPopup() {
  const char* uri = webkit_web_view_get_uri(WebBrowser);
  const std::string address = uri ? uri : "";
  TBrowserForm& popup = OpenPopup(WebBrowser);
  gtk_widget_show(GTK_WIDGET(popup.Form()));
  if (!address.empty()) popup.Navigate(address);
}

}  // namespace tolvane
