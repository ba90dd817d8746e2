// Temporary copies: created privately, registered once each, waited for while in use, deleted
// when the list goes, nothing else touched.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <system_error>
#include <thread>

#include "Shared/Core/TemporalFiles.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Runs a shell command line in a child of its own; its pid.
pid_t StartShell(const std::string& command) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return done();
}

// The list's clock for its wait at the end: the system's time, where OnPause runs at each pause
// (the moment the list has seen a file in use); or, with Jump, a time that each pause moves on
// at once, so that the whole bound passes in milliseconds.
class TTestClock final : public TClock {
public:
  bool Jump = false;
  std::function<void()> OnPause;
  int Pauses = 0;

  TTime Now() override { return Jump ? FNow : std::chrono::steady_clock::now(); }
  void Pause(std::chrono::milliseconds time) override {
    ++Pauses;
    if (OnPause) OnPause();
    if (!Jump) return std::this_thread::sleep_for(time);
    FNow += time;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the holder goes on meanwhile
  }

private:
  TTime FNow = std::chrono::steady_clock::now();
};

TEST(TemporalFilesTest, AddKeepsOrderAndListsAPathOnce) {
  // In a folder of the test's own: the list deletes what it holds when it goes.
  testing::TempDir dir;
  const std::string a = (dir / "a.txt").string(), b = (dir / "b.txt").string(), upperB = (dir / "B.txt").string();
  TTemporalFiles files;
  files.Add(b);
  files.Add(a);
  files.Add(b);
  // Letter case makes another file on this file system: both must be deleted.
  files.Add(upperB);
  EXPECT_EQ(files.Files(), (std::vector<std::string>{b, a, upperB}));
}

TEST(TemporalFilesTest, ProgramsGoToTheFirstFolderThatLetsThemRun) {
  testing::TempDir dir;
  const std::string d = dir.Path().string() + "/", noexec = d + "noexec/";
  // Missing and empty names are passed over.
  EXPECT_EQ(TTemporalFiles::FirstRunnableDir({"", d + "missing/", d}), d);
  EXPECT_EQ(TTemporalFiles::FirstRunnableDir({}), "");
  fs::create_directory(noexec);
  if (mount("tmpfs", noexec.c_str(), "tmpfs", MS_NOEXEC, nullptr) != 0) {
    GTEST_SKIP() << "this machine does not let the test mount a noexec file system";
  }
  EXPECT_EQ(TTemporalFiles::FirstRunnableDir({noexec, d}), d);
  EXPECT_EQ(TTemporalFiles::FirstRunnableDir({noexec}), "");
  umount2(noexec.c_str(), MNT_DETACH);
}

TEST(TemporalFilesTest, DestructionDeletesRegisteredFilesOnly) {
  testing::TempDir dir;
  const fs::path a = dir / "aaaaaaaaaa.txt", b = dir / "bbbbbbbbbb", other = dir / "other.txt";
  for (const auto& p : {a, b, other}) testing::WriteFile(p, "x");
  {
    TTemporalFiles files;
    files.Add(a.string());
    files.Add(b.string());
    files.Add((dir / "gone.txt").string());  // never written, or deleted by the user: skipped
  }
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(dir.Path()));
}

TEST(TemporalFilesTest, NewFilesArePrivateRandomAndExclusive) {
  testing::TempDir dir;
  const mode_t oldMask = umask(0077 | 0100);  // even a mask that clears the owner's x bit
  const std::string data(
      "\x7F"
      "ELF\0binary",
      10);
  const std::string doc = TTemporalFiles::WriteNew(dir.Path().string() + "/", ".pdf", "%PDF", false);
  const std::string program = TTemporalFiles::WriteNew(dir.Path().string() + "/", ".exe", data, true);
  const std::string bare = TTemporalFiles::WriteNew(dir.Path().string() + "/", "", "", false);
  umask(oldMask);
  EXPECT_TRUE(std::regex_match(fs::path(doc).filename().string(), std::regex("[A-Za-z]{10}\\.pdf"))) << doc;
  EXPECT_TRUE(std::regex_match(fs::path(bare).filename().string(), std::regex("[A-Za-z]{10}"))) << bare;
  EXPECT_EQ(fs::path(doc).parent_path(), dir.Path());
  struct stat st;
  ASSERT_EQ(stat(doc.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(testing::ReadFile(program), data);
  EXPECT_EQ(testing::ReadFile(bare), "");

  // A folder that cannot take the file: an error naming it, nothing left behind.
  EXPECT_THROW(TTemporalFiles::WriteNew((dir / "missing/").string(), ".txt", "x", false), std::system_error);
  // No space left: the half-written file is removed.
  if (fs::exists("/dev/full")) {
    EXPECT_THROW(TTemporalFiles::WriteNew("/dev/full/", ".txt", "x", false), std::system_error);
  }
}

TEST(TemporalFilesTest, AFileInUseIsWaitedForThenDeleted) {
  testing::TempDir dir;
  const fs::path held = dir / "heldheldhe.txt", marker = dir / "closed", go = dir / "go";
  testing::WriteFile(held, "x");
  // Another process keeps the file open until the list waits for it, then says so and closes it.
  const pid_t holder = StartShell("exec 3<'" + held.string() + "'; while [ ! -e '" + go.string() +
                                  "' ]; do sleep 0.01; done; echo > '" + marker.string() + "'; exec 3<&-");
  TTestClock clock;
  clock.OnPause = [&] { testing::WriteFile(go, ""); };
  {
    TTemporalFiles files;
    files.SetClock(clock);
    files.Add(held.string());
    ASSERT_TRUE(WaitUntil([&] { return files.IsHeld(held.string()); }));
  }
  // The list went only after the holder had let go.
  EXPECT_GT(clock.Pauses, 0);
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(held));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

TEST(TemporalFilesTest, AProgramStartedForAFileHoldsItWhileItRuns) {
  testing::TempDir dir;
  const fs::path file = dir / "runrunrunr.sh";
  testing::WriteFile(file, "#!/bin/sh\n");
  TTemporalFiles files;
  files.AddProcess(file.string(), getpid());  // not registered: ignored
  EXPECT_FALSE(files.IsHeld(file.string()));
  files.Add(file.string());
  // exec: the shell becomes the sleep, so that killing it leaves nothing behind holding the
  // test's output open (which the test command would wait for).
  const pid_t child = StartShell("exec sleep 30");
  files.AddProcess(file.string(), child);
  EXPECT_TRUE(files.IsHeld(file.string()));
  kill(child, SIGKILL);
  // Ended but not yet reaped (a zombie): no longer running.
  EXPECT_TRUE(WaitUntil([&] { return !files.IsHeld(file.string()); }));
  waitpid(child, nullptr, 0);
}

TEST(TemporalFilesTest, AHolderThatNeverLetsGoIsWaitedForOnlyUpToTheBound) {
  testing::TempDir dir;
  const fs::path held = dir / "foreverfor.txt";
  testing::WriteFile(held, "x");
  const pid_t holder = StartShell("exec 3<'" + held.string() + "'; exec sleep 600");
  TTestClock clock;
  clock.Jump = true;
  {
    TTemporalFiles files;
    files.SetClock(clock);
    files.Add(held.string());
    ASSERT_TRUE(WaitUntil([&] { return files.IsHeld(held.string()); }));
  }
  // The list waited its whole bound, gave up and deleted the name; the holder still runs with
  // its copy.
  EXPECT_GE(clock.Pauses, TTemporalFiles::kWaitBound / TTemporalFiles::kPause);
  EXPECT_FALSE(fs::exists(held));
  EXPECT_EQ(kill(holder, 0), 0);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

TEST(TemporalFilesTest, CopiesOfARunThatDiedAreRemovedByTheNextOnly) {
  testing::TempDir dir;
  const std::string d = dir.Path().string() + "/", run = d + "run/";
  fs::create_directory(run);
  // A run that dies without its shutdown: its copies and its journal stay.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const pid_t child = fork();
  if (child == 0) {
    auto* files = new TTemporalFiles(d);  // never destroyed: the run is killed
    std::string paths;
    for (const char* ext : {".txt", ".pdf", ".exe"}) {
      const std::string path = TTemporalFiles::WriteNew(d, ext, "copy", false);
      files->Add(path);
      paths += path + "\n";
    }
    paths += files->JournalPath() + "\n";
    // A program and a private folder with a file in it, in another folder that runs programs.
    const std::string program = TTemporalFiles::WriteNew(run, ".exe", "#!", true);
    files->Add(program);
    const std::string privateDir = run + "privateXX";
    fs::create_directory(privateDir);
    testing::WriteFile(privateDir + "/lib.so", "code");
    files->AddFolder(privateDir);
    paths += program + "\n" + privateDir + "\n";
    if (write(pipeFds[1], paths.data(), paths.size()) < 0) _exit(2);
    _exit(0);
  }
  close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  waitpid(child, nullptr, 0);
  std::vector<std::string> paths;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) paths.push_back(text.substr(at, nl - at));
  ASSERT_EQ(paths.size(), 6u);
  for (const auto& p : paths) EXPECT_TRUE(fs::exists(p)) << p;
  // The user replaced one copy with a file of their own under the same name: not the run's file.
  fs::remove(paths[1]);
  testing::WriteFile(paths[1], "the user's");
  // A live run's journal and copies are left alone.
  TTemporalFiles live(d);
  const std::string mine = TTemporalFiles::WriteNew(d, ".txt", "mine", false);
  live.Add(mine);
  ASSERT_FALSE(live.JournalPath().empty());
  testing::WriteFile(dir / "unrelated.txt", "other program");

  // A path outside the folders the caller names is never touched.
  const std::string journal = testing::ReadFile(paths[3]);
  EXPECT_EQ(TTemporalFiles::CleanLeftovers(d), 2);
  EXPECT_TRUE(fs::exists(paths[4]));
  EXPECT_TRUE(fs::exists(paths[5]));
  testing::WriteFile(paths[3], journal);  // the same journal again, now with the other folder named
  EXPECT_EQ(TTemporalFiles::CleanLeftovers(d, {run}), 2);
  EXPECT_FALSE(fs::exists(paths[4]));
  EXPECT_FALSE(fs::exists(paths[5]));
  EXPECT_TRUE(fs::is_empty(run));
  EXPECT_FALSE(fs::exists(paths[0]));
  EXPECT_TRUE(fs::exists(paths[1]));
  EXPECT_FALSE(fs::exists(paths[2]));
  EXPECT_FALSE(fs::exists(paths[3]));  // the dead run's journal
  EXPECT_TRUE(fs::exists(mine));
  EXPECT_TRUE(fs::exists(live.JournalPath()));
  EXPECT_TRUE(fs::exists(dir / "unrelated.txt"));
  EXPECT_EQ(TTemporalFiles::CleanLeftovers(d), 0);
}

TEST(TemporalFilesTest, AJournalFolderIsOnlyOneNoOtherUserCanReach) {
  testing::TempDir dir;
  const std::string d = dir.Path().string() + "/";
  fs::create_directory(d + "private");
  fs::permissions(d + "private", fs::perms::owner_all);
  fs::create_directory(d + "open");
  fs::permissions(d + "open", fs::perms::all);
  fs::create_directory_symlink(d + "private", d + "link");
  testing::WriteFile(d + "file", "x");
  fs::create_directory(d + "others");
  fs::permissions(d + "others", fs::perms::owner_all);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((d + "others").c_str(), 65534, 65534), 0);
  }
  const struct {
    std::string Dir;
    bool Private;
  } cases[] = {
      {d + "new/", true},           // made here, for this user alone
      {d + "private/", true},       // already there, this user's alone
      {d + "open/", false},         // others may write there
      {d + "link/", false},         // a link, wherever it leads
      {d + "file/", false},         // not a folder
      {d + "missing/new/", false},  // its parent is missing
      {d + "others/", !root},       // another user's (the test must be root to make one)
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TTemporalFiles::MakePrivateDir(c.Dir), c.Private) << c.Dir;
  }
  EXPECT_EQ(fs::status(d + "new").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(TemporalFilesTest, AnOrderlyEndRemovesItsJournal) {
  testing::TempDir dir;
  std::string journal;
  {
    TTemporalFiles none(dir.Path().string() + "/");
    EXPECT_EQ(none.JournalPath(), "");  // no copies, no journal
    TTemporalFiles files(dir.Path().string() + "/");
    files.Add(TTemporalFiles::WriteNew(dir.Path().string() + "/", ".txt", "x", false));
    journal = files.JournalPath();
    EXPECT_TRUE(fs::exists(journal));
  }
  EXPECT_TRUE(fs::is_empty(dir.Path()));
}

}  // namespace
}  // namespace tolvane
