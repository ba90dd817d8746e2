#include "Shared/Core/TemporalFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "Shared/Core/StrUtils.h"

namespace tolvane {

TTemporalFiles* TemporalFiles = nullptr;

namespace {

// A process that runs and has not ended: a zombie (ended, not yet reaped) no longer uses files.
bool IsRunning(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z' &&
         line[paren + 2] != 'X';
}

// Whether any other process has a descriptor open on the file (device and inode).
bool IsOpenElsewhere(const struct stat& file) {
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  const std::string self = std::to_string(getpid());
  bool found = false;
  while (dirent* p = readdir(proc)) {
    if (found) break;
    if (p->d_name[0] < '1' || p->d_name[0] > '9' || self == p->d_name) continue;
    const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (!fds) continue;  // another user's process, or ended meanwhile
    while (dirent* f = readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      struct stat st;
      if (stat((fdDir + "/" + f->d_name).c_str(), &st) == 0 && st.st_dev == file.st_dev &&
          st.st_ino == file.st_ino) {
        found = true;
        break;
      }
    }
    closedir(fds);
  }
  closedir(proc);
  return found;
}

}  // namespace

std::string TTemporalFiles::WriteNew(const std::string& dir, std::string_view extension,
                                     std::string_view bytes, bool executable) {
  const mode_t mode = executable ? 0700 : 0600;
  for (int attempt = 0;; ++attempt) {
    const std::string path = dir + TStrUtils::RandomString(10) + std::string(extension);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      // A name that is taken (by a file or a link) is drawn again; anything else is an error.
      if (errno == EEXIST && attempt < 100) continue;
      throw std::system_error(errno, std::generic_category(), "cannot create \"" + path + "\"");
    }
    // The umask may have cleared bits of mode; the owner's rights are what the file needs.
    int error = fchmod(fd, mode) == 0 ? 0 : errno;
    for (std::size_t done = 0; error == 0 && done < bytes.size();) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      else done += static_cast<std::size_t>(n);
    }
    if (close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
      unlink(path.c_str());
      throw std::system_error(error, std::generic_category(), "cannot write \"" + path + "\"");
    }
    return path;
  }
}

void TTemporalFiles::Add(const std::string& path) {
  // Paths are compared exactly: on a case-sensitive file system two names that differ only in
  // letter case are two files, and both must be deleted.
  if (std::find(FFileList.begin(), FFileList.end(), path) == FFileList.end()) {
    FFileList.push_back(path);
  }
}

void TTemporalFiles::AddProcess(const std::string& path, pid_t pid) {
  if (pid > 0 && std::find(FFileList.begin(), FFileList.end(), path) != FFileList.end()) {
    FProcesses.push_back({path, pid});
  }
}

bool TTemporalFiles::IsHeld(const std::string& path) const {
  for (const TProcess& p : FProcesses) {
    if (p.Path == path && IsRunning(p.Pid)) return true;
  }
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && IsOpenElsewhere(st);
}

TTemporalFiles::~TTemporalFiles() {
  const auto deadline = std::chrono::steady_clock::now() + kWaitBound;
  for (const std::string& path : FFileList) {
    struct stat st;
    while (lstat(path.c_str(), &st) == 0) {
      const bool late = std::chrono::steady_clock::now() >= deadline;
      if (!late && IsHeld(path)) {
        std::this_thread::sleep_for(kPause);
        continue;
      }
      unlink(path.c_str());  // a failure is reported nowhere; the next round tries again
      std::this_thread::sleep_for(kPause);
      if (late) break;  // given up on: left where it is
    }
  }
}

}  // namespace tolvane
