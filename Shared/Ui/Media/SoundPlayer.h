// The process's one sound: a RIFF/WAVE image in memory played through GStreamer
// (giostreamsrc over the bytes ! wavparse ! decodebin ! audioconvert ! audioresample !
// autoaudiosink): PCM of 8 to 32 bits, float, mu-law, A-law, IMA and Microsoft ADPCM.
// autoaudiosink falls back to a fake sink that keeps the clock where there is no sound device,
// so a headless machine runs the same pipeline at the same pace.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <memory>

#include "Shared/Core/MemoryStream.h"
#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {

class TSoundPlayer {
public:
  static TSoundPlayer& Instance();
  TSoundPlayer(const TSoundPlayer&) = delete;
  TSoundPlayer& operator=(const TSoundPlayer&) = delete;

  // Replaces the sound that plays (if any) with sound, once or looping without gaps. The
  // player keeps sound alive until it is stopped or replaced, or has played to its end.
  // Returns once the pipeline has started; false when the bytes are not a RIFF/WAVE image or
  // the new sound could not start (then the playing sound goes on). Main thread only.
  bool Play(std::shared_ptr<const TMemoryStream> sound, bool loop);
  // Stops and tears down the sound that plays; true (also when nothing plays).
  bool Stop();

  // The player's own state, for those who need to see what plays.
  GstElement* Pipeline() const { return FPipeline.Get(); }
  bool Looping() const { return FLoop; }
  // Passes of a looping sound completed so far (each one ends in a segment-done).
  int Repeats() const { return FRepeats; }
  // Position in the sound in nanoseconds, or -1 when nothing plays.
  std::int64_t Position() const;
  // The block that plays, as the player holds it.
  const std::shared_ptr<const TMemoryStream>& Sound() const { return FSound; }

private:
  TSoundPlayer() = default;
  ~TSoundPlayer();
  void TearDown();
  void BusMessage(GstMessage* message);

  TGObjectPtr<GstElement> FPipeline;
  std::shared_ptr<const TMemoryStream> FSound;
  guint FBusWatch = 0;
  bool FLoop = false;
  int FRepeats = 0;
};

}  // namespace tolvane
