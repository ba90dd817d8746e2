// GStreamer is started by whichever thread first needs it: the main thread for a sound, the
// media server's thread for a page's audio or video.
#pragma once

#include <gst/gst.h>

namespace tolvane {

// True once GStreamer runs with its list of plugins complete (false when it cannot start).
// gst_is_initialized() tells no such thing: it holds as soon as another thread's start has
// begun, while that start still reads the plugins, and a query then finds only those read so
// far (a video's decoder said to be missing because a sound started GStreamer a moment
// before). gst_init_check waits for a start under way and costs next to nothing once done.
inline bool GStreamerStarted() { return gst_init_check(nullptr, nullptr, nullptr); }

}  // namespace tolvane
