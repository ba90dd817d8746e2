// Which windowing system the program's display speaks. Placing windows and the XEmbed tray
// exist only on X11; a Wayland compositor places windows itself.
#pragma once

#include <gtk/gtk.h>

namespace tolvane {

// True when the default display is an X11 one (also Xwayland).
bool OnX11();

}  // namespace tolvane
