// Pictures decoded into pixbufs for the program's own windows (its icons).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string_view>

#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {

// The picture in bytes, decoded by the loader named type ("png", ...) or, when type is null or
// names no loader, by the one the loader's own guess finds; sizeFor, when given, may change the
// size the picture is drawn at (an SVG picture is drawn at that size, not scaled afterwards).
// Null when the bytes do not decode. Naming the type spares the guess, which maps the desktop's
// whole MIME database into the program's memory for one picture.
TGObjectPtr<GdkPixbuf> DecodePicture(std::string_view bytes, const char* type, void (*sizeFor)(int& width, int& height) = nullptr);

}  // namespace tolvane
