// The runtime as a process with its temporary copies: a run-list link makes one, and every
// orderly end (signals included) removes it; a copy still in use is waited for, within bounds.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include "ShellTestSupport.h"

namespace tolvane::testing {
namespace {

// A publication whose start page follows a link to a program at once; the program is the
// given shell script.
TPublication Publication(const std::string& tool) {
  return TPublication({{"index.html", Page("<script>location.href = 'files/tool.exe';</script>")},
                       {"files/tool.exe", tool},
                       {"files/pack.zip", "PK zip bytes"}},
                      {"AppTitle=Temporary", "ExecuteFileExts=exe"});
}

bool Empty(const std::filesystem::path& dir) { return std::filesystem::is_empty(dir); }

std::vector<std::filesystem::path> Entries(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> found;
  for (const auto& e : std::filesystem::directory_iterator(dir)) found.push_back(e.path());
  return found;
}

TEST(TemporaryFiles, GoneAfterEveryOrderlyEnd) {
  TXServer x(false);
  // One run for each signal, side by side, each with a temporary folder of its own.
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  SideBySide(std::size(signals), [&](std::size_t i) {
    const int sig = signals[i];
    TempDir temp, marks;
    const auto started = marks / "started";
    TPublication pub = Publication("#!/bin/sh\nprintf '%s\\n' \"$0\" >> '" + started.string() + "'\n");
    TProcess p(pub.Path, x, {{"TMPDIR", temp.Path().string()}});
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(started); }, 30000ms)) << p.Err();
    const std::string program = ReadFile(started).substr(0, ReadFile(started).find('\n'));
    EXPECT_EQ(std::filesystem::path(program).parent_path(), temp.Path());
    EXPECT_TRUE(std::filesystem::exists(program));
    p.Signal(sig);
    EXPECT_EQ(p.Wait(30000ms), 0) << "signal " << sig << ": " << p.Err();
    EXPECT_TRUE(Empty(temp.Path())) << "signal " << sig;
  });
}

TEST(TemporaryFiles, ACopyInUseIsWaitedForWithinTheBound) {
  TempDir temp, marks;
  const auto started = marks / "started", go = marks / "go", done = marks / "done", forever = marks / "forever";
  TXServer x(false);
  {
    // The program runs on after the signal until it is told to end: the runtime ends only after it.
    TPublication pub = Publication("#!/bin/sh\necho > '" + started.string() + "'\nwhile [ ! -e '" + go.string() +
                                   "' ]; do sleep 0.05; done\necho > '" + done.string() + "'\n");
    TProcess p(pub.Path, x, {{"TMPDIR", temp.Path().string()}});
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(started); }, 30000ms)) << p.Err();
    p.Signal(SIGTERM);
    EXPECT_FALSE(p.Wait(300ms).has_value()) << p.Err();  // still waiting for the program
    WriteFile(go, "");
    EXPECT_EQ(p.Wait(30000ms), 0) << p.Err();
    EXPECT_TRUE(std::filesystem::exists(done));
    EXPECT_TRUE(Empty(temp.Path()));
  }
  {
    // A program that never ends: the runtime waits up to its bound, deletes the copy, and ends.
    // Its clock runs fifty times fast: the five seconds pass in a tenth of one.
    TPublication pub = Publication("#!/bin/sh\necho $$ > '" + forever.string() + "'\nexec sleep 600\n");
    TProcess p(pub.Path, x, {{"TMPDIR", temp.Path().string()}, {"TOLVANE_CLOCK_SPEED", "50"}});
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(forever) && !ReadFile(forever).empty(); }, 30000ms)) << p.Err();
    const pid_t holder = std::stoi(ReadFile(forever));
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(60000ms), 0) << p.Err();
    EXPECT_TRUE(Empty(temp.Path()));
    EXPECT_EQ(kill(holder, 0), 0);  // still running: the runtime did not wait for good
    kill(holder, SIGKILL);
  }
}

TEST(TemporaryFiles, CopiesLeftByAKilledRunGoWhenTheNextRunStarts) {
  TempDir temp, marks;
  const auto started = marks / "started";
  TPublication pub = Publication("#!/bin/sh\nprintf '%s' \"$0\" > '" + started.string() + "'\n");
  TPublication plain({{"index.html", Page("<p>plain</p>")}}, {"AppTitle=Plain"});
  TXServer x(false);
  // The journal is kept in the session's private folder, never in the shared temporary one,
  // where another user could take its name first.
  TempDir session;
  std::filesystem::permissions(session.Path(), std::filesystem::perms::owner_all);
  const auto journals = session.Path() / "tolvane";
  const std::map<std::string, std::string> env = {{"TMPDIR", temp.Path().string()},
                                                  {"XDG_RUNTIME_DIR", session.Path().string()}};
  std::string copy;
  {
    TProcess p(pub.Path, x, env);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(started) && !ReadFile(started).empty(); }, 30000ms)) << p.Err();
    copy = ReadFile(started);
    p.Signal(SIGKILL);
    EXPECT_EQ(p.Wait(30000ms), -SIGKILL);
  }
  EXPECT_TRUE(std::filesystem::exists(copy));  // nothing of the program ran to remove it
  ASSERT_EQ(Entries(journals).size(), 1u);
  EXPECT_EQ(std::filesystem::status(journals).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  TProcess next(plain.Path, x, env);
  ASSERT_TRUE(next.WaitDiag("load-finished main")) << next.Err();
  EXPECT_FALSE(std::filesystem::exists(copy));
  // Neither the copy nor the killed run's journal nor its extension folder is left: only the
  // new run's own journal and folder.
  const std::string ownJournal = "tolvane-journal-" + std::to_string(next.Pid()) + "-";
  ASSERT_EQ(Entries(journals).size(), 1u);
  EXPECT_TRUE(Entries(journals)[0].filename().string().starts_with(ownJournal));
  ASSERT_EQ(Entries(temp.Path()).size(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(Entries(temp.Path())[0]));
  next.Signal(SIGTERM);
  EXPECT_EQ(next.Wait(30000ms), 0);
}

// A folder on a memory file system mounted noexec, as hardened systems mount /tmp; unmounted at
// the end. Empty Path() when this machine does not let the test mount one.
class TNoexecDir {
public:
  TNoexecDir() {
    if (mount("tmpfs", FDir.Path().c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "mode=0700") == 0) {
      FMounted = true;
    }
  }
  ~TNoexecDir() {
    if (FMounted) umount2(FDir.Path().c_str(), MNT_DETACH);
  }
  TNoexecDir(const TNoexecDir&) = delete;
  TNoexecDir& operator=(const TNoexecDir&) = delete;
  std::filesystem::path Path() const { return FMounted ? FDir.Path() : std::filesystem::path(); }

private:
  TempDir FDir;
  bool FMounted = false;
};

// The program starts only when page scripting works: the engine loaded the extension.
TPublication ScriptedPublication(const std::string& tool) {
  return TPublication({{"index.html", Page("<script>if (typeof external.appParamStr == 'function') location.href = 'files/tool.exe';</script>")},
                       {"files/tool.exe", tool}},
                      {"AppTitle=Noexec", "ExecuteFileExts=exe"});
}

TEST(TemporaryFiles, WithANoexecTemporaryFolderScriptingAndProgramsRunFromTheSessionFolder) {
  TNoexecDir temp;
  if (temp.Path().empty()) GTEST_SKIP() << "this machine does not let the test mount a noexec file system";
  TempDir runtime, marks;
  std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
  const auto started = marks / "started";
  TPublication pub = ScriptedPublication("#!/bin/sh\nprintf '%s' \"$0\" > '" + started.string() + "'\n");
  TPublication plain({{"index.html", Page("<p>plain</p>")}}, {"AppTitle=Plain"});
  TXServer x(false);
  const std::map<std::string, std::string> env{{"TMPDIR", temp.Path().string()}, {"XDG_RUNTIME_DIR", runtime.Path().string()}};
  std::vector<std::filesystem::path> left;
  {
    TProcess p(pub.Path, x, env);
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(started) && !ReadFile(started).empty(); }, 30000ms)) << p.Err();
    EXPECT_EQ(std::filesystem::path(ReadFile(started)).parent_path(), runtime.Path());
    EXPECT_EQ(p.Err().find("failed to map segment"), std::string::npos) << p.Err();
    // The program's copy and the extension's private folder beside the journals' folder;
    // killed, the run leaves both.
    for (const auto& path : Entries(runtime.Path()))
      if (path.filename() != "tolvane") left.push_back(path);
    EXPECT_EQ(left.size(), 2u);
    p.Signal(SIGKILL);
    p.Wait(30000ms);
  }
  for (const auto& path : left) EXPECT_TRUE(std::filesystem::exists(path)) << path;
  // The next run removes them when it starts.
  TProcess next(plain.Path, x, env);
  ASSERT_TRUE(next.WaitDiag("load-finished main")) << next.Err();
  for (const auto& path : left) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  next.Signal(SIGTERM);
  EXPECT_EQ(next.Wait(30000ms), 0);
  EXPECT_EQ(Entries(runtime.Path()), std::vector<std::filesystem::path>{runtime.Path() / "tolvane"});
  EXPECT_TRUE(Empty(runtime.Path() / "tolvane"));
  EXPECT_TRUE(Empty(temp.Path()));
}

TEST(TemporaryFiles, WhenNoFolderLetsProgramsRunTheReaderIsToldOnceAndThePagesWork) {
  TNoexecDir temp;
  if (temp.Path().empty()) GTEST_SKIP() << "this machine does not let the test mount a noexec file system";
  TempDir marks;
  const auto started = marks / "started";
  TPublication pub({{"index.html", Page("<p>pages</p><script>location.href = 'files/tool.exe';</script>")},
                    {"files/tool.exe", "#!/bin/sh\necho > '" + started.string() + "'\n"}},
                   {"AppTitle=Nowhere", "ExecuteFileExts=exe"});
  TXServer x(false);
  // No session folder, and the cache folder on the same noexec file system.
  TProcess p(pub.Path, x, {{"TMPDIR", temp.Path().string()}, {"XDG_RUNTIME_DIR", ""}, {"XDG_CACHE_HOME", (temp.Path() / "cache").string()}});
  ASSERT_TRUE(p.WaitDiag("load-finished main")) << p.Err();
  const std::string told = "No folder of this system lets programs run";
  ASSERT_TRUE(p.WaitDiag(told)) << p.Err();
  ASSERT_FALSE(x.WaitWindow("^Nowhere$").empty());
  const std::string err = p.Err();
  EXPECT_EQ(err.find(told), err.rfind(told)) << err;  // once, for the extension and the program
  EXPECT_FALSE(std::filesystem::exists(started));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(30000ms), 0) << p.Err();
}

TEST(TemporaryFiles, ASignalWhileTheSaveDialogIsOpenEndsTheProgramTheOrderlyWay) {
  TPublication pub({{"index.html", Page("<script>location.href = 'files/pack.zip';</script>")},
                    {"files/pack.zip", "PK zip bytes"}},
                   {"AppTitle=Saving"});
  TXServer x(false);
  TProcess p(pub.Path, x);
  ASSERT_FALSE(x.WaitWindow("^Save As$", 30000ms).empty()) << p.Err();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(30000ms), 0) << p.Err();
  EXPECT_TRUE(p.HasDiag("main-window-closed")) << p.Err();
}

}  // namespace
}  // namespace tolvane::testing
