// The program's style manager: the visual styles carried in the resource bundle (one CSS sheet
// each, under /org/tolvane/runtime/styles/), registered under the display names stored in
// their headers, and the style that draws every window of the program. "Windows" names the
// desktop's own look, which is active until a style is set. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {

// A style whose data fails the check or cannot be parsed: "Unable to load style '<resource>'".
class EStyleError : public std::runtime_error {
public:
  explicit EStyleError(const std::string& resourceName);
};

class TStyleManager {
public:
  TStyleManager() = delete;

  static constexpr std::string_view kSystemStyle = "Windows";

  // Makes the style of that name (letter case aside) the look of every window, open or still to
  // come, and returns true; "Windows" returns to the desktop's look. For a name that no style
  // has, shows "Style '<name>' not found" (error icon, a Close button) when showError is set,
  // keeps the present look and returns false. The first call of any operation here discovers
  // the carried styles, which throws EStyleError for one that fails the check.
  static bool TrySetStyle(const std::string& name, bool showError);
  // The display name of the active style; "Windows" while none is set.
  static const std::string& ActiveStyleName();
  // The registered display names, in the registry's order (not defined); "Windows" is not one.
  static std::vector<std::string> StyleNames();
  // The sheet of the style registered under exactly this name (letter case counting), parsed;
  // null when there is none. Throws EStyleError when the sheet does not parse or lacks one of
  // the colours that every style names (see kStyleColours).
  static TGObjectPtr<GtkCssProvider> LoadStyle(const std::string& name);

  // The check of a style file: a header "/* TOLVANE_STYLE 1.0" on the first line and a
  // "Name: ..." line before the header's "*/", in UTF-8. Returns the display name, or throws
  // EStyleError naming resourceName.
  static std::string CheckStyle(const std::string& resourceName, std::string_view data);

  // The colours that every style defines (@define-color tv_bg ... ).
  static const std::vector<std::string>& StyleColours();

private:
  static void Discover();
};

}  // namespace tolvane
