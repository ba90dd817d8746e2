// The runtime's windows as a screen reader reads them: the accessible tree of the real program,
// walked over AT-SPI on a session bus of the test's own (tests/gui/a11y_tree.py).

#include <gtest/gtest.h>

#include "ShellTestSupport.h"

namespace tolvane::testing {
namespace {

TEST(Accessibility, ThePromptTheDialogsAndThePreviewAreNamed) {
  // The page opens the find dialog, the print preview, a message box and the save dialog, one
  // after the other (the host takes the page's calls in order); each stays open while the
  // tree is read.
  const std::map<std::string, std::string> site = {
      {"index.html", Page("<p>Some text to find</p><script>"
                          "setTimeout(() => window.external.webFind(), 300);"
                          "setTimeout(() => window.external.webPreview(), 800);"
                          "setTimeout(() => window.external.appOpenFile('missing.txt'), 2000);"
                          "setTimeout(() => location.href = 'book.zip', 2500);"
                          "</script>",
                          "index")},
      {"book.zip", "PK"}};
  TPublication pub(site, {"AppTitle=Access", "AppPassword=open"}, "Access");
  TXServer x(false);
  TempDir home;
  const RunResult r = testing::Run("DISPLAY=" + x.Display + " XDG_DATA_HOME=" + ShellQuote(home.Path().string()) +
                                   " dbus-run-session -- /usr/bin/python3 " +
                                   ShellQuote((SourceDir() / "tests/gui/a11y_tree.py").string()) + " " +
                                   ShellQuote(pub.Path.string()) + " open");
  EXPECT_EQ(0, r.ExitCode) << r.Out << r.Err;
  EXPECT_EQ(std::string::npos, r.Out.find("missing")) << r.Out;
  EXPECT_NE(std::string::npos, r.Out.find("ok password field named Password")) << r.Out;
}

}  // namespace
}  // namespace tolvane::testing
