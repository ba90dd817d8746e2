/*
 * One process-wide flag decides whether Attach gives a view the inspector shortcuts and console
 * output, so a view attached before the flag is set stays without them; script errors are reported
 * whatever the flag says.
 */
#include "Shared/Ui/Browser/DeveloperTools.h"

#include <cstdio>
#include <string>

#include "Shared/Ui/Shell/Application.h"

namespace tolvane {
namespace {

bool gEnabled = false;  // set once at start-up, on the main thread, before any view

gboolean KeyPress(GtkWidget* widget, GdkEventKey* key, gpointer) {
  // Caps Lock and Num Lock fall outside this mask, so they do not block the shortcuts.
  const guint mods = key->state & gtk_accelerator_get_default_mod_mask();
  const guint k = gdk_keyval_to_lower(key->keyval);
  const bool inspector = (k == GDK_KEY_F12 && mods == 0) ||
                         (k == GDK_KEY_i && mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  if (!inspector) return FALSE;
  webkit_web_inspector_show(webkit_web_view_get_inspector(WEBKIT_WEB_VIEW(widget)));
  TApplication::Diag("inspector-open");
  return TRUE;
}

}  // namespace

void TDeveloperTools::ReportScriptError(std::string_view text) {
  const auto field = [&](std::string_view label) {
    // The label must follow a newline: in "\nLine: 12\nChar: 5", "Line: " is found at 0, its value
    // starts at 7 and stops before 9, giving "12".
    const std::size_t at = text.find(std::string("\n") + std::string(label));
    if (at == std::string_view::npos) return std::string_view();
    const std::size_t start = at + 1 + label.size();
    // Without a closing newline, npos makes the length huge and substr cuts it at the end of the
    // text.
    return text.substr(start, text.find('\n', start) - start);
  };
  const std::string line = std::string(field("URL: ")) + ":" + std::string(field("Line: ")) + ":" +
                           std::string(field("Char: ")) + ": " + std::string(field("Error: "));
  std::fprintf(stderr, "tolvane-runtime: script error: %s\n", line.c_str());
  std::fflush(stderr);
}

void TDeveloperTools::EnableForPreview() { gEnabled = true; }

bool TDeveloperTools::Enabled() { return gEnabled; }

void TDeveloperTools::Attach(WebKitWebView* view) {
  if (!gEnabled) return;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // Before the window's own keys, which pass these to the page.
  g_signal_connect(view, "key-press-event", G_CALLBACK(KeyPress), nullptr);
}

}  // namespace tolvane
