// Telling the reader about parts of the desktop that the program runs without but needs for
// one thing: the GStreamer elements that play sounds, and the plugins the engine asks for to
// play a page's audio or video. Each is said once per run, when the reader first uses it, in
// a message box; nothing is said while the part is not used. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace tolvane {

class TMissingParts {
public:
  // The GStreamer elements a sound needs that are not installed (empty when all are), each
  // with the Debian package that carries it.
  struct TElement {
    std::string Name, Package;
  };
  static std::vector<TElement> MissingSoundElements();
  // True when sounds can be played; else tells the reader why (the first time in this run).
  static bool CheckSound(GtkWindow* parent);
  // Tells the reader when the engine cannot play a page's audio or video for want of a
  // GStreamer plugin (each missing plugin once per run); the engine is told not to look for one.
  static void WatchMediaPlugins(WebKitWebView* view);
  // The message for a missing media plugin, as the engine describes it.
  static std::string MediaPluginMessage(const std::string& description);

  // What playing media of a content type ("video/webm") needs that is not installed: the
  // demuxer and the usual decoders of the format, each described for the reader (empty for a
  // type the program knows nothing about, or when all is there).
  static std::vector<std::string> MissingMediaParts(const std::string& contentType);
  // Tells the reader (once per missing part and run) when media of the type cannot play here.
  // Any thread: the message is shown from the main loop.
  static void CheckMedia(const std::string& contentType);

private:
  static bool PermissionRequest(WebKitWebView& view, WebKitPermissionRequest* request);
};

}  // namespace tolvane
