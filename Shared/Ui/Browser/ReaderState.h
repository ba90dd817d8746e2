// What the reader chose in one run and finds again at the next: the zoom of the pages, kept in
// state.ini in the publication's own folder (TWebsiteData::Folder()). Without a folder it lasts
// the run. Main thread only.
#pragma once

#include <string>

namespace tolvane {

class TReaderState {
public:
  TReaderState() = delete;

  // The zoom level every browser window opens with: the one last chosen, read from the folder
  // once; 1 when none was kept or the file holds no usable level.
  static double Zoom();
  // Remembers level and writes the file again when it changed (atomically: a new file renamed
  // over the old one, mode 0600, so a run that ends while writing leaves the old level).
  static void SetZoom(double level);

  static constexpr double kMinZoom = 0.25;
  static constexpr double kMaxZoom = 5.0;

private:
  static std::string FileName();
  static inline bool FLoaded = false;
  static inline double FZoom = 1.0;
};

}  // namespace tolvane
