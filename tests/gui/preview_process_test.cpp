// tolvane-pack preview with the real runtime in a real window: the site folder is served as
// its publication (templates, settings, no command line of its own), a saved settings file
// reopens the window, a saved page part shows in the reloaded page, and closing the window
// ends the preview.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ShellTestSupport.h"

namespace tolvane {
namespace {

using namespace testing;

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PreviewProcess, SavedChangesShowAndClosingTheWindowEndsThePreview) {
  TempDir dir;
  WriteFile(dir / "site/part.html", "<p id=\"v\">one</p>");
  // The page closes its window once it shows the edited part, which proves that the reload
  // served the file as saved, through the template, to a page without a command line.
  WriteFile(dir / "site/index.html",
            Page("<!--template:part.html--><script>"
                 "localStorage.setItem('k', 'v'); document.cookie = 'k=1; max-age=1000';"
                 "if (document.getElementById('v').textContent === 'two' && external.appParamCount() === '0')"
                 "  setTimeout(() => window.close(), 200);"
                 "</script>"));
  WriteFile(dir / "tv.ini", "[Tolvane]\nIndexPage=site/index.html\nAppTitle=First\n");
  TXServer x(false);
  TProcess p(PackerPath(), x, {{"XDG_DATA_HOME", (dir / "data").string()}},
             {"preview", (dir / "site").string(), "--config", (dir / "tv.ini").string(), "--runtime",
              Runtime().string()});
  ASSERT_TRUE(p.WaitDiag("load-finished main tvp://site/index.html", 30000ms)) << p.Err();

  // A slip in the saved settings is named while the author edits, as packing would name it.
  WriteFile(dir / "tv.ini", "[Tolvane]\nIndexPage=site/index.html\nAppTitle=Second\nAppTitel=Slip\n");
  ASSERT_TRUE(WaitFor([&] { return Count(p.Err(), "load-finished main tvp://site/index.html") == 2; }, 20000ms))
      << p.Err();
  EXPECT_EQ(2u, Count(p.Err(), "main-window-shown")) << p.Err();
  EXPECT_NE(p.Err().find("did you mean AppTitle?"), std::string::npos) << p.Err();

  WriteFile(dir / "site/part.html", "<p id=\"v\">two</p>");
  EXPECT_EQ(p.Wait(30000ms), 0) << p.Err();
  EXPECT_TRUE(p.HasDiag("preview-reload")) << p.Err();
  // The preview kept nothing of what its pages stored: no folder beside the publications'.
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "tolvane"));
}

TEST(PreviewProcess, RefusesWhatCannotBePreviewed) {
  TempDir dir;
  WriteFile(dir / "file.txt", "x");
  for (const std::string& site : {(dir / "missing").string(), (dir / "file.txt").string()}) {
    const RunResult r = testing::Run(ShellQuote(PackerPath().string()) + " preview " + ShellQuote(site));
    EXPECT_EQ(1, r.ExitCode) << site;
    EXPECT_NE(std::string::npos, r.Err.find(site)) << r.Err;
  }
  // A publication as the runtime would show its own pages, not the folder.
  TPublication pub({{"index.html", "x"}}, {});
  const RunResult r = testing::Run(ShellQuote(PackerPath().string()) + " preview " + ShellQuote(dir.Path().string()) +
                                   " --runtime " + ShellQuote(pub.Path.string()));
  EXPECT_EQ(1, r.ExitCode);
  EXPECT_NE(std::string::npos, r.Err.find("carries a publication")) << r.Err;
}

}  // namespace
}  // namespace tolvane
