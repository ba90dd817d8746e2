// The shared interface to the visual styles: choose the look of all windows by a style's name,
// name the active one, list them, and draw a preview of one. The runtime only calls
// TrySetStyle, once, while its main window is being made. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "Shared/Core/StringList.h"

namespace tolvane {

class TStylesUtils {
public:
  TStylesUtils() = delete;

  // Applies the style of that name, letter case aside ("Windows": the desktop's own look). An
  // unknown name, with showError, shows "Style '<name>' not found" in a message box with an
  // error icon and a Close button; the look stays as it was. Throws EStyleError when a carried
  // style fails its check (the first call discovers them).
  static void TrySetStyle(const std::string& themeName, bool showError);
  // The active style's name; "Windows" until a style is set.
  static std::string GetActiveTheme();
  // Clears list, adds "Windows" and every carried style's name (in no defined order), then sets
  // the list's sorted property to sorted: a list that was sorted before gets them sorted anyway.
  static void GetAvailables(TStringList& list, bool sorted);
  // Draws a sample window of the style registered under exactly themeName (letter case
  // counting) into targetImage, as large as the image's area (its requested size before it is
  // laid out; 320 x 200 when it has neither): the frame, the caption bar with its buttons and
  // themeName as caption, left-aligned and vertically centred, and no icon. Throws
  // std::runtime_error "Not available "Windows" preview." for exactly "Windows", and for a name
  // that is not a carried style; the image keeps its picture then.
  static void DrawThemePreview(const std::string& themeName, GtkImage* targetImage);
};

}  // namespace tolvane
