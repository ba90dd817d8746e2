// Watches a site folder (every folder below it, new ones included) and one settings file for
// saved changes, with Linux's inotify.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

namespace tolvane {

class TFolderMonitor {
public:
  struct TChanges {
    bool Site = false;      // a file or folder under the site folder
    bool Settings = false;  // the settings file
    bool Any() const { return Site || Settings; }
  };

  // settingsFile may be empty. Throws std::runtime_error when the folder cannot be watched.
  TFolderMonitor(const std::filesystem::path& folder, const std::filesystem::path& settingsFile);
  ~TFolderMonitor();
  TFolderMonitor(const TFolderMonitor&) = delete;
  TFolderMonitor& operator=(const TFolderMonitor&) = delete;

  // Waits up to timeout for a change; after the first one, gathers the changes that follow
  // it closely (an editor's save is often several writes and a rename), so one save gives
  // one answer.
  TChanges Wait(std::chrono::milliseconds timeout);

private:
  void WatchTree(const std::filesystem::path& folder);
  void Read(TChanges& changes);

  int FFd;
  std::filesystem::path FSettingsFolder;
  std::string FSettingsName;
  int FSettingsWatch = -1;
  std::map<int, std::filesystem::path> FFolders;  // watch -> folder under the site
};

}  // namespace tolvane
