// The script bridge in the real runtime process: the command line that page script reads, the
// private folder of the engine extension (there while the program runs, gone when it ends),
// and a termination signal while the engine's print dialog runs its own loop.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "ShellTestSupport.h"

namespace tolvane {
namespace {

using namespace testing;

// Text for a single-quoted script string.
std::string JsText(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out;
}

bool HasEntries(const std::filesystem::path& dir) {
  return std::filesystem::exists(dir) && !std::filesystem::is_empty(dir);
}

TEST(BridgeProcess, PagesReadTheArgvAndTheExtensionFolderGoesAtExit) {
  TempDir tmp;
  TPublication pub({{"index.html", "placeholder"}}, {"AppTitle=Argv"});
  // The page checks what it reads and closes the window only when all of it is right.
  const std::string exe = std::filesystem::canonical(pub.Path).string();
  TPublication real({{"index.html", Page("<script>"
                                         "const exe = '" +
                                         JsText(exe) + "';"
                                                       "const ok = external.appParamCount() === '3' && external.appParamStr(0) === exe &&"
                                                       "  external.appParamStr(1) === 'one' && external.appParamStr(2) === 'two words \\u00e9' &&"
                                                       "  external.appParamStr(3) === '' && external.appParamStr(4) === undefined;"
                                                       "document.title = ok ? 'ok' : 'wrong';"
                                                       "if (ok) setTimeout(() => window.close(), 1000);"
                                                       "</script>")}},
                    {"AppTitle=Argv"});
  std::filesystem::rename(real.Path, pub.Path);
  TXServer x(false);
  TProcess p(pub.Path, x, {{"TMPDIR", tmp.Path().string()}}, {"one", "two words \u00e9", ""});
  // The extension's private folder is there while the program runs.
  bool seen = false;
  WaitFor([&] {
    seen = seen || HasEntries(tmp.Path());
    return p.Wait(std::chrono::milliseconds(0)).has_value();
  },
          30000ms);
  EXPECT_TRUE(seen);
  EXPECT_EQ(p.Wait(), 0) << p.Err();
  EXPECT_TRUE(p.HasDiag("window-closing main")) << p.Err();
  EXPECT_FALSE(HasEntries(tmp.Path()));
}

TEST(BridgeProcess, ATerminationSignalWhileThePrintDialogIsOpenEndsTheProgram) {
  // Opened by the print key, and by the page's own window.print() as it loads: side by side,
  // each on a display of its own.
  SideBySide(2, [](std::size_t i) {
    const bool byPage = i == 1;
    TempDir tmp;
    TPublication pub({{"index.html", Page(byPage ? "<p>Print me</p><script>window.print();</script>" : "<p>Print me</p>")}},
                     {"AppTitle=Printsig"});
    TXServer x(true);
    TProcess p(pub.Path, x, {{"TMPDIR", tmp.Path().string()}});
    // The page's own print() runs inside its load, which ends only once the dialog has closed.
    if (!byPage) {
      ASSERT_TRUE(p.WaitDiag("load-finished main tvp://site/index.html")) << p.Err();
    }
    const std::string window = x.WaitWindow("^Printsig$");
    ASSERT_FALSE(window.empty());
    std::string dialog;
    ASSERT_TRUE(WaitFor([&] {
      if (x.Windows("^Print$").empty() && !byPage) x.Keys(window, "ctrl+p");
      dialog = x.WaitWindow("^Print$", 3000ms);
      return !dialog.empty();
    },
                        30000ms))
        << p.Err();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(20000ms), 0) << byPage << p.Err();
    EXPECT_TRUE(p.HasDiag("main-window-closed")) << byPage << p.Err();
    EXPECT_FALSE(HasEntries(tmp.Path()));
  });
}

TEST(BridgeProcess, AfterATerminationSignalNothingQueuedRuns) {
  TPublication pub({{"index.html", Page("<script>external.appOpenFile('first.txt'); external.appOpenFile('second.txt');"
                                        " external.appOpenFile('third.txt');</script>")}},
                   {"AppTitle=Queued"});
  TXServer x(false);
  TProcess p(pub.Path, x);
  ASSERT_TRUE(p.WaitDiag("File \"first.txt\" do not exists.")) << p.Err();
  ASSERT_FALSE(x.WaitWindow("^Queued$").empty());
  // The calls behind the open message box wait for it to be answered.
  ASSERT_TRUE(p.WaitDiag("load-finished main")) << p.Err();
  EXPECT_FALSE(p.HasDiag("second.txt")) << p.Err();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(30000ms), 0) << p.Err();
  EXPECT_TRUE(p.HasDiag("termination-signal")) << p.Err();
  EXPECT_FALSE(p.HasDiag("second.txt")) << p.Err();
  EXPECT_FALSE(p.HasDiag("third.txt")) << p.Err();
}

}  // namespace
}  // namespace tolvane
