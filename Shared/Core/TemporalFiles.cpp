#include "Shared/Core/TemporalFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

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

constexpr std::string_view kJournalPrefix = "tolvane-journal-";

// The start time of a process (clock ticks since boot, field 22 of /proc/PID/stat): a pid and
// its start time name one run, even after the pid has been reused.
std::string StartTime(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return {};
  const auto paren = line.rfind(')');
  if (paren == std::string::npos) return {};
  std::istringstream fields(line.substr(paren + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return field;
  }
  return {};
}

// Removes the regular files directly in dir, then dir: a private folder holds nothing else.
bool RemoveFolder(const std::string& dir) {
  if (DIR* folder = opendir(dir.c_str())) {
    while (dirent* e = readdir(folder)) {
      const std::string path = dir + "/" + e->d_name;
      struct stat st;
      if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
    }
    closedir(folder);
  }
  return rmdir(dir.c_str()) == 0;
}

}  // namespace

std::string TTemporalFiles::FirstRunnableDir(const std::vector<std::string>& dirs) {
  for (const std::string& dir : dirs) {
    struct statvfs fs;
    if (dir.empty() || access(dir.c_str(), W_OK | X_OK) != 0 || statvfs(dir.c_str(), &fs) != 0) continue;
    if (!(fs.f_flag & ST_NOEXEC) && !(fs.f_flag & ST_RDONLY)) return dir;
  }
  return {};
}

bool TTemporalFiles::MakePrivateDir(const std::string& dir) {
  if (dir.empty()) return false;
  // Without its slash, so that a link there is seen as the link.
  const std::string path = dir.ends_with('/') && dir.size() > 1 ? dir.substr(0, dir.size() - 1) : dir;
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() && !(st.st_mode & 077);
}

TTemporalFiles::TTemporalFiles(std::string journalDir) : FJournalDir(std::move(journalDir)) {}

void TTemporalFiles::Journal(const std::string& path) {
  if (FJournalDir.empty()) return;
  if (FJournalFd < 0) {
    const pid_t self = getpid();
    const std::string name = FJournalDir + std::string(kJournalPrefix) + std::to_string(self) + "-" + StartTime(self);
    FJournalFd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_APPEND, 0600);
    if (FJournalFd < 0) return;  // the copies are still deleted at a normal end
    FJournalPath = name;
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  // Device and inode name the file while it exists; the change time tells it from a later file
  // that got the same inode after this one was removed.
  const std::string line = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " +
                           std::to_string(st.st_ctim.tv_sec) + " " + std::to_string(st.st_ctim.tv_nsec) + " " +
                           path + "\n";
  if (write(FJournalFd, line.data(), line.size()) < 0) {
    // Reported nowhere: the journal only helps after a crash.
  }
}

int TTemporalFiles::CleanLeftovers(const std::string& dir, const std::vector<std::string>& copyDirs) {
  // A listed path is only ever one made directly in one of these folders.
  const auto inKnownDir = [&](const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return false;
    const std::string parent = path.substr(0, slash + 1);
    return parent == dir || std::find(copyDirs.begin(), copyDirs.end(), parent) != copyDirs.end();
  };
  DIR* folder = opendir(dir.c_str());
  if (!folder) return 0;
  std::vector<std::string> journals;
  while (dirent* e = readdir(folder)) {
    if (std::string_view(e->d_name).starts_with(kJournalPrefix)) journals.emplace_back(e->d_name);
  }
  closedir(folder);
  int removed = 0;
  for (const std::string& name : journals) {
    // "<pid>-<start time>": a run that still runs keeps its journal.
    const std::string id = name.substr(kJournalPrefix.size());
    const auto dash = id.find('-');
    if (dash == std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(id.substr(0, dash).c_str()));
    if (pid <= 0 || StartTime(pid) == id.substr(dash + 1)) continue;
    const std::string journal = dir + name;
    const int fd = open(journal.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat js;
    if (fstat(fd, &js) != 0 || !S_ISREG(js.st_mode) || js.st_uid != geteuid()) {
      close(fd);  // another user's, or not a journal at all: left alone
      continue;
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    std::istringstream lines(text);
    bool keep = false;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      unsigned long long dev = 0, ino = 0;
      long long sec = 0, nsec = 0;
      if (!(fields >> dev >> ino >> sec >> nsec) || fields.get() != ' ') continue;
      std::string path;
      std::getline(fields, path);
      struct stat st;
      if (!inKnownDir(path)) {
        keep = keep || lstat(path.c_str(), &st) == 0;
        continue;
      }
      if (lstat(path.c_str(), &st) != 0 || st.st_uid != geteuid() || st.st_dev != dev || st.st_ino != ino ||
          st.st_ctim.tv_sec != sec || st.st_ctim.tv_nsec != nsec) {
        continue;
      }
      if (S_ISREG(st.st_mode) ? unlink(path.c_str()) == 0 : S_ISDIR(st.st_mode) && RemoveFolder(path)) ++removed;
    }
    if (!keep) unlink(journal.c_str());
  }
  return removed;
}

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
    Journal(path);
  }
}

void TTemporalFiles::AddFolder(const std::string& dir) {
  if (std::find(FFolders.begin(), FFolders.end(), dir) == FFolders.end()) {
    FFolders.push_back(dir);
    Journal(dir);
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
  const auto deadline = FClock->Now() + kWaitBound;
  bool leftOver = false;
  for (const std::string& path : FFileList) {
    struct stat st;
    while (lstat(path.c_str(), &st) == 0) {
      const bool late = FClock->Now() >= deadline;
      if (!late && IsHeld(path)) {
        FClock->Pause(kPause);
        continue;
      }
      unlink(path.c_str());  // a failure is reported nowhere; the next round tries again
      FClock->Pause(kPause);
      if (late) break;  // given up on: left where it is
    }
    if (lstat(path.c_str(), &st) == 0) leftOver = true;
  }
  // Nothing waits on a folder: a process that loaded a file from it keeps its mapping.
  for (const std::string& dir : FFolders) {
    struct stat st;
    if (lstat(dir.c_str(), &st) == 0 && !RemoveFolder(dir)) leftOver = true;
  }
  if (FJournalFd >= 0) {
    close(FJournalFd);
    // A copy given up on stays listed, so that a later run removes it.
    if (!leftOver) unlink(FJournalPath.c_str());
  }
}

}  // namespace tolvane
