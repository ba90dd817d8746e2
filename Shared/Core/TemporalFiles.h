// Temporary copies of archive files handed to other programs; deleted when the program ends.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Core/Clock.h"

namespace tolvane {

class TTemporalFiles {
public:
  // journalDir (ending in "/"): where the list of this run's copies is kept on disk from the
  // first Add on, so that a later run can remove copies left by a run that died (see
  // CleanLeftovers); empty keeps the list in memory only.
  explicit TTemporalFiles(std::string journalDir = {});
  // Deletes every registered file that still exists, in the order of registration. A file
  // that is still in use (see IsHeld) is waited for, all files together at most kWaitBound;
  // then it is deleted all the same: a program that has it open keeps reading its copy, and
  // the ended runtime must not stay alive for good.
  ~TTemporalFiles();
  TTemporalFiles(const TTemporalFiles&) = delete;
  TTemporalFiles& operator=(const TTemporalFiles&) = delete;

  // Writes bytes to a new file in dir (ending in "/") named by ten random letters from the
  // operating system's random source and extension (dot included, or empty). The file is
  // created exclusively (never through an existing file or link, a taken name is drawn again)
  // and readable only by its owner; executable by its owner too when executable is true.
  // Returns the path; the file is closed and not yet registered. Throws std::system_error when
  // the file cannot be created or written; a half-written file is removed first.
  static std::string WriteNew(const std::string& dir, std::string_view extension,
                              std::string_view bytes, bool executable);

  // The first of dirs (each ending in "/") that exists, can be written and lets programs start
  // from it: a folder on a file system mounted noexec cannot hold a program to run nor a shared
  // object to load. "" when none does.
  static std::string FirstRunnableDir(const std::vector<std::string>& dirs);

  // Makes dir (ending in "/"; its parent must exist) as a folder that only this user may enter,
  // unless it exists. True when dir is then a folder, not a link, of this user that no other
  // user may read, write or enter: the only kind of place a journal may be kept, since a name
  // in a shared folder can be taken by another user before this run writes it.
  static bool MakePrivateDir(const std::string& dir);

  // Registers a file that has been written and closed; a path already listed is not added
  // again. Main thread only.
  void Add(const std::string& path);
  // Registers a private folder that this run made and filled (the engine extension's): the
  // files directly in it and the folder itself go when the list goes, and after a run that
  // died, at the next start (see CleanLeftovers). Main thread only.
  void AddFolder(const std::string& dir);
  // A process started from a registered file, or to show it: while it runs, the file is in use.
  // Ignored for a path that is not registered.
  void AddProcess(const std::string& path, pid_t pid);
  const std::vector<std::string>& Files() const { return FFileList; }

  // In use: a process of this user holds the file open (its descriptors in /proc), or a
  // process started for it still runs.
  bool IsHeld(const std::string& path) const;

  // The longest the program waits at its end for files in use: the bound the whole shutdown
  // keeps to.
  static constexpr std::chrono::milliseconds kWaitBound{5000};
  static constexpr std::chrono::milliseconds kPause{100};
  // The clock that the wait at the end runs on (the system's unless a test gives its own); it
  // must outlive the list.
  void SetClock(TClock& clock) { FClock = &clock; }

  // Removes the copies and private folders that runs which ended without their shutdown
  // (SIGKILL, a crash) listed in their journals in dir, then those journals. Only this user's
  // journals of runs that no longer run are read, and a listed file goes only when it is still
  // the very file that run wrote (a regular file of this user, same device, inode and change
  // time, directly in dir or in one of copyDirs; a copy that was changed since is left alone);
  // a listed folder likewise, with the files directly in it. A journal that still lists an
  // existing file outside those folders (a run with another temporary folder) is kept for a
  // run that names them. Returns how many files and folders were removed.
  static int CleanLeftovers(const std::string& dir, const std::vector<std::string>& copyDirs = {});
  // This run's journal, or "" while it has none.
  const std::string& JournalPath() const { return FJournalPath; }

private:
  struct TProcess {
    std::string Path;
    pid_t Pid;
  };
  void Journal(const std::string& path);

  std::vector<std::string> FFileList;
  std::vector<std::string> FFolders;
  std::vector<TProcess> FProcesses;
  std::string FJournalDir;
  std::string FJournalPath;
  int FJournalFd = -1;
  TClock* FClock = &TClock::System();
};

// The one instance from start-up to shutdown (set and cleared by the entry point).
extern TTemporalFiles* TemporalFiles;

}  // namespace tolvane
