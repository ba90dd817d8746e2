#include "Tools/Pack/FolderMonitor.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMask = IN_CLOSE_WRITE | IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// A save is over when nothing more happens for this long; one that keeps writing is answered
// after the longer bound anyway.
constexpr std::chrono::milliseconds kQuiet(60), kMostGather(250);

}  // namespace

TFolderMonitor::TFolderMonitor(const fs::path& folder, const fs::path& settingsFile)
    : FFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
  if (FFd < 0) throw std::runtime_error(std::string("cannot watch the site folder: ") + std::strerror(errno));
  WatchTree(folder);
  if (!settingsFile.empty()) {
    std::error_code ec;
    FSettingsFolder = fs::absolute(settingsFile, ec).parent_path();
    FSettingsName = settingsFile.filename().string();
    // Watching the folder, not the file, follows editors that save by renaming a new file
    // over the old one.
    FSettingsWatch = inotify_add_watch(FFd, FSettingsFolder.c_str(), kMask);
  }
}

TFolderMonitor::~TFolderMonitor() { ::close(FFd); }

void TFolderMonitor::WatchTree(const fs::path& folder) {
  const int w = inotify_add_watch(FFd, folder.c_str(), kMask | IN_ONLYDIR | IN_DONT_FOLLOW);
  if (w < 0) {
    if (FFolders.empty())
      throw std::runtime_error("cannot watch " + folder.string() + ": " + std::strerror(errno));
    return;  // a folder that went away again, or the watch limit: the rest still works
  }
  FFolders[w] = folder;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (it->is_directory(e) && !it->is_symlink(e)) WatchTree(it->path());
  }
}

void TFolderMonitor::Read(TChanges& changes) {
  alignas(inotify_event) char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(FFd, buffer, sizeof buffer);
    if (n <= 0) return;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      const std::string name = e->len ? std::string(e->name) : std::string();
      if (e->wd == FSettingsWatch && name == FSettingsName) changes.Settings = true;
      const auto folder = FFolders.find(e->wd);
      if (folder == FFolders.end()) continue;
      changes.Site = true;
      if ((e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO))) WatchTree(folder->second / name);
      if (e->mask & IN_IGNORED) FFolders.erase(folder);
    }
  }
}

TFolderMonitor::TChanges TFolderMonitor::Wait(std::chrono::milliseconds timeout) {
  TChanges changes;
  pollfd p{FFd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return changes;
  Read(changes);
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < kMostGather) {
    if (::poll(&p, 1, static_cast<int>(kQuiet.count())) <= 0) break;
    Read(changes);
  }
  return changes;
}

}  // namespace tolvane
