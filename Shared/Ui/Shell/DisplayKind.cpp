/*
 * Asks GDK about the default display; without one, the answer is false.
 */
#include "Shared/Ui/Shell/DisplayKind.h"

#include <gdk/gdkx.h>

namespace tolvane {

bool OnX11() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display);
}

}  // namespace tolvane
