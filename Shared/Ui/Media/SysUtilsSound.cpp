// TSysUtils's sound operations. They are the sound player's, so they are defined beside it: the
// shell's utilities stay below the media folder, which uses them.
#include <memory>
#include <utility>

#include "Shared/Ui/Media/SoundPlayer.h"
#include "Shared/Ui/Shell/SysUtils.h"

namespace tolvane {

bool TSysUtils::StopCurrentSound() { return TSoundPlayer::Instance().Stop(); }

bool TSysUtils::PlaySoundFromStream(std::shared_ptr<const TMemoryStream> stream, bool loop) {
  return TSoundPlayer::Instance().Play(std::move(stream), loop);
}

}  // namespace tolvane
