#include "Shared/Ui/Media/SoundPlayer.h"

#include <gio/gio.h>

#include "Shared/Core/FileKinds.h"
#include "Shared/Ui/Media/GStreamerStart.h"
#include "Shared/Ui/Shell/Application.h"

namespace tolvane {

namespace {

// Preroll of an in-memory wave takes milliseconds; the bound only keeps a stuck audio device
// from freezing the window.
constexpr GstClockTime kPrerollTimeout = 5 * GST_SECOND;

// Rewinds to the start as a segment, so that the end of each pass posts SEGMENT_DONE instead of
// EOS and the next pass follows without a gap. The first seek flushes; the ones at each
// segment's end must not, or the tail of the pass would be cut.
bool SeekToStart(GstElement* pipeline, bool flush) {
  const auto flags = static_cast<GstSeekFlags>(GST_SEEK_FLAG_SEGMENT |
                                               (flush ? GST_SEEK_FLAG_FLUSH : GST_SEEK_FLAG_NONE));
  return gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, 0,
                          GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
}

}  // namespace

TSoundPlayer& TSoundPlayer::Instance() {
  // Never destroyed: static destruction at exit would run after GStreamer's own teardown. The
  // entry point stops the sound before the program ends.
  static TSoundPlayer* player = new TSoundPlayer();
  return *player;
}

TSoundPlayer::~TSoundPlayer() { TearDown(); }

bool TSoundPlayer::Play(std::shared_ptr<const TMemoryStream> sound, bool loop) {
  if (!sound || !IsRiffWave(sound->View())) return false;
  if (!GStreamerStarted()) return false;

  // wavparse hands on what the file holds: raw PCM of any width or float, or mu-law, A-law,
  // IMA or Microsoft ADPCM, which decodebin gives to their decoders (mulawdec, alawdec,
  // adpcmdec) by the caps alone; raw audio passes it untouched.
  GError* raw = nullptr;
  auto pipeline = TGObjectPtr<GstElement>::Ref(gst_parse_launch(
      "giostreamsrc name=source ! wavparse ! decodebin ! audioconvert ! audioresample ! autoaudiosink", &raw));
  const TGErrorPtr error(raw);
  if (!pipeline || error) return false;

  // The engine reads the bytes in place from its own threads; the GBytes holds a share of the
  // block so that it lives as long as the pipeline, whoever lets go first.
  auto* share = new std::shared_ptr<const TMemoryStream>(sound);
  const TGBytesPtr bytes(g_bytes_new_with_free_func(
      sound->Memory(), sound->Size(),
      +[](gpointer p) { delete static_cast<std::shared_ptr<const TMemoryStream>*>(p); }, share));
  auto stream = TGObjectPtr<GInputStream>::Adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline.Get()), "source");
  g_object_set(source, "stream", stream.Get(), nullptr);
  gst_object_unref(source);

  // The new sound is made ready beside the one that plays: a wave that cannot be played leaves
  // that one playing.
  GstElement* ready = pipeline.Get();
  const bool prerolled =
      gst_element_set_state(ready, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE &&
      gst_element_get_state(ready, nullptr, nullptr, kPrerollTimeout) == GST_STATE_CHANGE_SUCCESS &&
      (!loop || SeekToStart(ready, true));
  if (!prerolled) {
    gst_element_set_state(ready, GST_STATE_NULL);
    return false;
  }
  TearDown();  // one sound at a time: the new one replaces the one that plays

  FPipeline = std::move(pipeline);
  FSound = std::move(sound);
  FLoop = loop;
  FRepeats = 0;
  GstBus* bus = gst_element_get_bus(FPipeline.Get());
  FBusWatch = gst_bus_add_watch(
      bus,
      +[](GstBus*, GstMessage* message, gpointer self) -> gboolean {
        TApplication::Guard([&] { static_cast<TSoundPlayer*>(self)->BusMessage(message); });
        return G_SOURCE_CONTINUE;
      },
      this);
  gst_object_unref(bus);

  if (gst_element_set_state(FPipeline.Get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    TearDown();
    return false;
  }
  return true;
}

bool TSoundPlayer::Stop() {
  TearDown();
  return true;
}

std::int64_t TSoundPlayer::Position() const {
  gint64 position = -1;
  if (!FPipeline || !gst_element_query_position(FPipeline.Get(), GST_FORMAT_TIME, &position)) return -1;
  return position;
}

void TSoundPlayer::TearDown() {
  if (FBusWatch) {
    g_source_remove(FBusWatch);
    FBusWatch = 0;
  }
  if (FPipeline) {
    gst_element_set_state(FPipeline.Get(), GST_STATE_NULL);
    FPipeline.Reset();
  }
  FSound.reset();
  FLoop = false;
  FRepeats = 0;
}

void TSoundPlayer::BusMessage(GstMessage* message) {
  if (!FPipeline || GST_MESSAGE_SRC(message) == nullptr) return;
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_SEGMENT_DONE:
      ++FRepeats;
      SeekToStart(FPipeline.Get(), false);
      break;
    case GST_MESSAGE_EOS:
    case GST_MESSAGE_ERROR:
      // Played to its end, or the data broke off: nothing plays any more.
      TearDown();
      break;
    default:
      break;
  }
}

}  // namespace tolvane
