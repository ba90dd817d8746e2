// What tolvane-pack preview tells the runtime it starts, over a pipe that only the two share
// (a publication's command line stays its own). Each message is a line "KIND LENGTH\n"
// followed by LENGTH bytes:
//   open      FOLDER "\0" ROOT "\0" SETTINGS   the site folder to show, its root folder's name
//                                               in archive paths, and the settings text
//   reload    (nothing)                         files changed: read the folder again, reload
//   settings  SETTINGS                          the settings changed: reopen the window
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

struct TPreviewMessage {
  std::string Kind;
  std::string Payload;
};

std::string EncodePreviewMessage(std::string_view kind, std::string_view payload);

// The "open" payload and its parts.
struct TPreviewSite {
  std::string Folder, Root, Settings;
};
std::string EncodePreviewSite(const TPreviewSite& site);
std::optional<TPreviewSite> DecodePreviewSite(std::string_view payload);

// Collects bytes as they arrive and hands out whole messages.
class TPreviewReader {
public:
  void Feed(std::string_view bytes) { FBuffer.append(bytes); }
  // The next whole message, or nothing yet. A malformed header makes Failed() true for good.
  std::optional<TPreviewMessage> Next();
  bool Failed() const { return FFailed; }

private:
  std::string FBuffer;
  bool FFailed = false;
};

}  // namespace tolvane
