// tolvane-pack preview with the real runtime in a real window: the site folder is served as
// its publication (templates, settings, no command line of its own), a saved settings file
// reopens the window, a saved page part shows in the reloaded page, and closing the window
// ends the preview.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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

TEST(PreviewProcess, ServesWhatPackWouldCarry) {
  TempDir dir;
  // The site's own settings file names no start page: index.html is the default, as in pack.
  WriteFile(dir / "site/tv-config.ini", "[Tolvane]\nAppTitle=Own settings\n");
  WriteFile(dir / "site/ok.txt", "x");
  WriteFile(dir / "site/.hidden.txt", "x");
  WriteFile(dir / "site/notes.txt~", "x");
  WriteFile(dir / "site/drafts/a.txt", "x");
  // The page closes its window only when what pack leaves out is not served and the rest is.
  WriteFile(dir / "site/index.html",
            Page("<script>"
                 "const served = u => fetch(u).then(r => r.ok, () => false);"
                 "Promise.all(['ok.txt', '.hidden.txt', 'notes.txt~', 'drafts/a.txt', 'tv-config.ini'].map(served))"
                 "  .then(s => { if (s.join() === 'true,false,false,false,false')"
                 "    setTimeout(() => window.close(), 200); else document.title = 'wrong ' + s.join(); });"
                 "</script>"));
  TXServer x(false);
  TProcess p(PackerPath(), x, {},
             {"preview", (dir / "site").string(), "--exclude", "drafts", "--runtime", Runtime().string()});
  EXPECT_EQ(p.Wait(30000ms), 0) << p.Err();
  EXPECT_TRUE(p.HasDiag("load-finished main tvp://site/index.html")) << p.Err();
  EXPECT_EQ(std::string::npos, p.Err().find("blank page")) << p.Err();
}

// F12 and Ctrl+Shift+I open the engine's inspector while previewing, never in a publication;
// the preview names script errors by file and line.
TEST(PreviewProcess, TheInspectorOpensOnlyInThePreview) {
  // A page that closes its window when F12 reaches it: the inspector's key never does.
  const std::map<std::string, std::string> files = {
      {"index.html", Page("<script>addEventListener('keydown', e => { if (e.key === 'F12') window.close(); });</script>"
                          "<script src=\"lib/bad.js\"></script>")},
      {"lib/bad.js", "// one\n// two\nundefinedThing.x = 1;\n"}};
  TempDir dir;
  for (const auto& [name, text] : files) WriteFile(dir / "site" / name, text);
  TXServer x(true);
  {
    TProcess p(PackerPath(), x, {}, {"preview", (dir / "site").string(), "--set", "AppTitle=Inspected", "--runtime", Runtime().string()});
    ASSERT_TRUE(p.WaitDiag("load-finished main tvp://site/index.html", 30000ms)) << p.Err();
    const std::string window = x.WaitWindow("^Inspected$");
    ASSERT_FALSE(window.empty());
    x.Keys(window, "F12");
    EXPECT_TRUE(p.WaitDiag("inspector-open", 20000ms)) << p.Err();
    // A script error names its file and line to the author (HideJsErrors keeps its default).
    EXPECT_NE(std::string::npos, p.Err().find("script error: tvp://site/lib/bad.js:3:")) << p.Err();
  }
  TPublication pub(files, {"AppTitle=Packed"});
  TProcess p(pub.Path, x);
  ASSERT_TRUE(p.WaitDiag("load-finished main tvp://site/index.html", 30000ms)) << p.Err();
  const std::string window = x.WaitWindow("^Packed$");
  ASSERT_FALSE(window.empty());
  x.Keys(window, "ctrl+shift+i F12");
  EXPECT_EQ(p.Wait(20000ms), 0) << p.Err();
  EXPECT_FALSE(p.HasDiag("inspector-open")) << p.Err();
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
