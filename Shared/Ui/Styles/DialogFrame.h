// The frame of a dialog-style window: the window manager is asked to offer only moving and
// closing (no minimise, no maximise, no resize), as a dialog border promises. Window managers
// that honour the Motif hints (most X11 ones) follow it; others keep their own buttons.
#pragma once

#include <gtk/gtk.h>

namespace tolvane {

// Call before the window is shown; it applies when the window gets its X window.
void SetDialogFrame(GtkWindow* window);

}  // namespace tolvane
