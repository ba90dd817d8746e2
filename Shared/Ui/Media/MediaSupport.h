// Audio and video from the publication in every browser window: installs the page-side part of
// the media path (Resources/media.js, pointed at TMediaServer) on a window's user content, for
// documents of the publication's scheme only. A frame of any other origin gets nothing: it
// never learns the media path's address and its own requests there find nothing.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace tolvane {

class TMediaSupport {
public:
  TMediaSupport() = delete;

  // Adds the script to content (at document start, all frames of the "tvp" scheme). Main
  // thread. When the media path cannot be opened, pages simply get no media of the
  // publication, as before.
  static void Install(WebKitUserContentManager* content);

  // Whether Install adds anything (by default it does). The runtime turns it off for a
  // publication that holds no audio or video; windows made later follow.
  static void SetWanted(bool wanted);

  // The script as installed: the resource with its scheme and media path filled in.
  static std::string Script();
};

}  // namespace tolvane
