// What tolvane-pack preview tells the runtime it starts, over a pipe that only the two share
// (a publication's command line stays its own). Each message is a line "KIND LENGTH\n"
// followed by LENGTH bytes:
//   open      FOLDER "\0" ROOT "\0" SETTINGS   the site folder to show, its root folder's name
//                                               in archive paths, and the settings text
//   files     NAME "\0" PATH "\0" ...           the files the publication would carry: each
//                                               archive name and the file that holds it, as
//                                               the packer chose them (sent after open and
//                                               before a reload whenever the list changed)
//   reload    (nothing)                         files changed: reload the open page
//   settings  SETTINGS                          the settings changed: reopen the window
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct TPreviewMessage {
  std::string Kind;
  std::string Payload;
};

std::string EncodePreviewMessage(std::string_view kind, std::string_view payload);

// The "open" payload and its parts.
// The "files" payload: archive name and file path of each entry.
struct TPreviewFile {
  std::string Name, Path;
  bool Link = true;  // false: the sender saw that Path is no symbolic link (not sent in messages)
};

struct TPreviewSite {
  std::string Folder, Root, Settings;
  std::vector<TPreviewFile> Files;  // from the latest "files" message
};
std::string EncodePreviewSite(const TPreviewSite& site);
std::optional<TPreviewSite> DecodePreviewSite(std::string_view payload);

std::string EncodePreviewFiles(const std::vector<TPreviewFile>& files);
// Nothing when a name or path is empty or the pairs do not close.
std::optional<std::vector<TPreviewFile>> DecodePreviewFiles(std::string_view payload);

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
