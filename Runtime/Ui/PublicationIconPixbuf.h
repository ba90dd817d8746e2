// The icon that stands for the running publication on the desktop: its window and its tray icon.
#pragma once

#include <gtk/gtk.h>

namespace tolvane {

// The publication's own icon as a picture no larger than 256 pixels: the packer's drawing of an
// SVG icon (kWindowIconEntry), else FindPublicationIcon of the open ExeHtmlSite (the packer's
// --icon, the start page's <link rel=icon>, or the site's favicon), else the program's icon
// (TApplication::Icon). Loaded once; the pixbuf lives for the whole run (callers that keep it
// take their own reference). Main thread only.
GdkPixbuf* PublicationIconPixbuf();

}  // namespace tolvane
