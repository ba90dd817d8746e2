// The author's tools while a site folder is previewed: the engine's Web Inspector on F12 and
// Ctrl+Shift+I, and the pages' console (a script error with its file and line) on standard
// output. Only the preview's runtime turns them on; a packed publication never does, so its
// readers get no inspector whatever keys they press.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace tolvane {

class TDeveloperTools {
public:
  // Once, on the main thread, before the first window: every browser view made afterwards
  // gets the tools.
  static void EnableForPreview();
  static bool Enabled();
  // Gives view the tools when they are enabled; does nothing otherwise.
  static void Attach(WebKitWebView* view);
  // One line on standard error for a script error, "FILE:LINE:COLUMN: MESSAGE", from the text
  // the script-error hook raises (its "Line:", "Char:", "Error:" and "URL:" lines).
  static void ReportScriptError(std::string_view hookText);
};

}  // namespace tolvane
