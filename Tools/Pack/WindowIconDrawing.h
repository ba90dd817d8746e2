// The window's icon drawn at pack time (kWindowIconEntry), so that the runtime's window shows an
// SVG icon without loading an SVG renderer at every start.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// The SVG picture svg drawn as the window shows it (WindowIconSize), as PNG bytes. nullopt when
// it cannot be drawn here (no SVG loader for gdk-pixbuf on this computer, or a broken picture):
// the runtime then draws the SVG itself, as it does for a publication packed without this entry.
std::optional<std::string> DrawWindowIcon(std::string_view svg);

}  // namespace tolvane
