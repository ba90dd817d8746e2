// The runtime as a process with its temporary copies: a run-list link makes one, and every
// orderly end (signals included) removes it; a copy still in use is waited for, within bounds.

#include <gtest/gtest.h>

#include <signal.h>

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

TEST(TemporaryFiles, GoneAfterEveryOrderlyEnd) {
  TempDir temp, marks;
  const auto started = marks / "started";
  TPublication pub = Publication("#!/bin/sh\nprintf '%s\\n' \"$0\" >> '" + started.string() + "'\n");
  TXServer x(false);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    std::filesystem::remove(started);
    TProcess p(pub.Path, x, {{"TMPDIR", temp.Path().string()}});
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(started); }, 30000ms)) << p.Err();
    const std::string program = ReadFile(started).substr(0, ReadFile(started).find('\n'));
    EXPECT_EQ(std::filesystem::path(program).parent_path(), temp.Path());
    EXPECT_TRUE(std::filesystem::exists(program));
    p.Signal(sig);
    EXPECT_EQ(p.Wait(30000ms), 0) << "signal " << sig << ": " << p.Err();
    EXPECT_TRUE(Empty(temp.Path())) << "signal " << sig;
  }
}

TEST(TemporaryFiles, ACopyInUseIsWaitedForWithinTheBound) {
  TempDir temp, marks;
  const auto started = marks / "started", done = marks / "done", forever = marks / "forever";
  TXServer x(false);
  {
    // The program runs for a while after the signal: the runtime ends only after it.
    TPublication pub = Publication("#!/bin/sh\necho > '" + started.string() + "'\nsleep 2\necho > '" + done.string() + "'\n");
    TProcess p(pub.Path, x, {{"TMPDIR", temp.Path().string()}});
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(started); }, 30000ms)) << p.Err();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(30000ms), 0) << p.Err();
    EXPECT_TRUE(std::filesystem::exists(done));
    EXPECT_TRUE(Empty(temp.Path()));
  }
  {
    // A program that never ends: the runtime waits up to its bound, deletes the copy, and ends.
    TPublication pub = Publication("#!/bin/sh\necho $$ > '" + forever.string() + "'\nexec sleep 600\n");
    TProcess p(pub.Path, x, {{"TMPDIR", temp.Path().string()}});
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
  std::string copy;
  {
    TProcess p(pub.Path, x, {{"TMPDIR", temp.Path().string()}});
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(started) && !ReadFile(started).empty(); }, 30000ms)) << p.Err();
    copy = ReadFile(started);
    p.Signal(SIGKILL);
    EXPECT_EQ(p.Wait(30000ms), -SIGKILL);
  }
  EXPECT_TRUE(std::filesystem::exists(copy));  // nothing of the program ran to remove it
  TProcess next(plain.Path, x, {{"TMPDIR", temp.Path().string()}});
  ASSERT_TRUE(next.WaitDiag("load-finished main")) << next.Err();
  EXPECT_FALSE(std::filesystem::exists(copy));
  // Neither the copy nor the killed run's journal is left (folders of other parts may be).
  for (const auto& e : std::filesystem::directory_iterator(temp.Path())) {
    EXPECT_FALSE(e.is_regular_file()) << e.path();
  }
  next.Signal(SIGTERM);
  EXPECT_EQ(next.Wait(30000ms), 0);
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
