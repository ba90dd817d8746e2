// The publication's own icon, for its window, its tray icon and its desktop entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Runtime/Core/ZipReader.h"

namespace tolvane {

// The archive entries the packer writes the chosen icon to (its --icon, else the start page's
// <link rel=icon>), beside "tv-config": "tv-icon.svg", "tv-icon.png" or "tv-icon.ico".
inline constexpr char kIconEntryStem[] = "tv-icon";

// Where the window's icon is an SVG picture, the packer also stores it drawn as the window shows
// it (a PNG no larger than kLargestIconSide), so the window never loads an SVG renderer: drawing
// one at start-up costs the reader's memory several MiB for a few hundred pixels.
inline constexpr char kWindowIconEntry[] = "tv-window-icon.png";
inline constexpr int kLargestIconSide = 256;

// The size a picture of width x height is drawn at for the window: its own, or scaled to fit
// kLargestIconSide when larger (an SVG picture is drawn small, not scaled down afterwards).
void WindowIconSize(int& width, int& height);

struct TPublicationIcon {
  std::string Bytes;
  std::string Extension;  // ".svg", ".png" or ".ico": what the bytes are
  std::string Entry;      // the archive entry it came from
};

// ".png", ".svg" or ".ico" when the bytes are such a picture (by their signature; an SVG file
// by its root element), empty otherwise.
std::string IconKind(std::string_view bytes);

// The icon the packer stored; for a publication packed without one, the favicon (.svg, .png,
// .ico) at the top of the root folder rootDir. nullopt when there is none or it cannot be read
// or is not a picture: callers then use the program's own icon.
std::optional<TPublicationIcon> FindPublicationIcon(const TZipReader& zip, const std::string& rootDir);

}  // namespace tolvane
