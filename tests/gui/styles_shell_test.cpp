// The real runtime as a process: the style named by the settings is on the password prompt
// before anything else is shown (pixels read from the X server), an unknown one is reported
// first; root folders whose names cannot stand in a URL's host still show their pages; dialog
// frames offer only move and close (openbox on a private X server).

#include <gtest/gtest.h>

#include <cstdio>

#include "Runtime/Core/TvpUrl.h"
#include "ShellTestSupport.h"

namespace tolvane::testing {
namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The colour of one pixel of a window, as the X server holds it: "#RRGGBB".
std::string WindowPixel(const TXServer& x, const std::string& window, int px, int py) {
  const std::string out = x.Sh("import -window " + window + " -crop 1x1+" + std::to_string(px) + "+" +
                               std::to_string(py) + " +repage -depth 8 txt:- | tail -1");
  const auto hash = out.find('#');
  return hash == std::string::npos ? out : out.substr(hash, 7);
}

// The pixel once the window has been drawn: the colour wanted, else the first reading that two
// polls in a row agree on (a window that is still being drawn changes between them).
std::string DrawnPixel(const TXServer& x, const std::string& window, int px, int py, const std::string& wanted = "") {
  std::string last, now;
  WaitFor([&] {
    if (wanted.empty() && !now.empty()) Sleep(50ms);  // two readings apart in time
    last = std::exchange(now, WindowPixel(x, window, px, py));
    return wanted.empty() ? (now == last && now.starts_with("#")) : now == wanted;
  },
          10000ms);
  return now;
}

const std::map<std::string, std::string> kSite = {{"index.html", Page("<h1>Index</h1>", "index")}};

TEST(StyledRuntime, ThePromptWearsTheStyleAndAnUnknownOneIsReportedFirst) {
  struct TCase {
    const char* Theme;
    const char* Face;   // window colour, "" for the desktop's own
    const char* Field;  // the password field
  };
  const TCase cases[] = {
      {"cyan night", "#161C24", "#0F141A"},
      {"AMETHYST KAMRI", "#ECE6F2", "#FBF9FD"},
      {"Windows", "", ""},
  };
  // Each style side by side on a display of its own (the pixels are read from the screen).
  std::string desktopFace;
  SideBySide(std::size(cases), [&](std::size_t i) {
    const TCase& c = cases[i];
    TPublication pub(kSite, {"AppTitle=Styled", "AppPassword=pw", std::string("AppTheme=") + c.Theme});
    TXServer x(false);
    TProcess p(pub.Path, x);
    ASSERT_TRUE(p.WaitDiag("password-prompt-shown")) << c.Theme << p.Err();
    const std::string prompt = x.WaitWindow("^Styled$");
    ASSERT_FALSE(prompt.empty());
    const std::string face = DrawnPixel(x, prompt, 4, 4, c.Face);
    if (*c.Face) {
      EXPECT_EQ(c.Face, face) << c.Theme;
      EXPECT_EQ(c.Field, DrawnPixel(x, prompt, 200, 27, c.Field)) << c.Theme;
    } else {
      desktopFace = face;  // one case only writes it
    }
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
  });

  // An unknown name: the message comes before the prompt, which keeps the desktop's look.
  // The style comes before the title is read: the message box has the program's own title.
  TPublication pub(kSite, {"AppTitle=Unknown", "AppPassword=pw", "AppTheme=Neon Dreams"}, "Unknown");
  TXServer x(false);
  TProcess p(pub.Path, x);
  ASSERT_TRUE(p.WaitDiag("message-box Unknown: Style 'Neon Dreams' not found")) << p.Err();
  const std::string box = x.WaitWindow("^Unknown$");
  ASSERT_FALSE(box.empty());
  EXPECT_FALSE(p.HasDiag("password-prompt-shown")) << p.Err();
  x.Keys(box, "Return");  // the Close button
  ASSERT_TRUE(p.WaitDiag("password-prompt-shown")) << p.Err();
  // The prompt came only once the box had closed.
  EXPECT_LT(p.Err().find("dialog-closed"), p.Err().find("password-prompt-shown")) << p.Err();
  const std::string prompt = x.WaitWindow("^Unknown$");
  EXPECT_EQ(desktopFace, DrawnPixel(x, prompt, 4, 4, desktopFace));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
}

TEST(StyledRuntime, UnknownStyleWithoutPasswordComesBeforeTheMainWindow) {
  TPublication pub(kSite, {"AppTitle=NoPrompt", "AppTheme=nothing like it"}, "Noprompt");
  TXServer x(false);
  TProcess p(pub.Path, x);
  ASSERT_TRUE(p.WaitDiag("message-box Noprompt: Style 'nothing like it' not found")) << p.Err();
  const std::string box = x.WaitWindow("^Noprompt$");
  ASSERT_FALSE(box.empty());
  EXPECT_FALSE(p.HasDiag("main-window-shown"));
  x.Keys(box, "Return");
  EXPECT_TRUE(p.WaitDiag("load-finished main tvp://site/index.html")) << p.Err();
  EXPECT_LT(p.Err().find("dialog-closed"), p.Err().find("main-window-shown")) << p.Err();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
}

// Folder names the engine refuses in a URL's host: the start page, its template, a script by a
// relative link and the pages it goes on to are all served.
TEST(RootFolders, NamesThatAreNoUrlHostShowTheirPages) {
  const std::map<std::string, std::string> site = {
      {"index.html", Page("<p id=t><!--template:part.html--></p><script src='js/go.js'></script>")},
      {"part.html", "tpl-ok"},
      {"js/go.js", "setTimeout(() => location.href = 'next.html?' + document.getElementById('t').textContent, 100);"},
      {"next.html", Page("<script>setTimeout(() => location.href = 'done.html', 100)</script>")},
      {"done.html", Page("done")},
  };
  TXServer x(false);
  // Every name side by side on the display.
  const std::string roots[] = {"my site", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", "#", "a^b|c"};
  SideBySide(std::size(roots), [&](std::size_t i) {
    const std::string& root = roots[i];
    TPublication pub(site, {"AppTitle=Roots"}, "Roots", root);
    TProcess p(pub.Path, x);
    const std::string base = TvpUrl(root);
    EXPECT_TRUE(p.WaitDiag("load-finished main " + base + "/next.html?tpl-ok")) << root << ": " << p.Err();
    EXPECT_TRUE(p.WaitDiag("load-finished main " + base + "/done.html")) << root << ": " << p.Err();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << root;
  });
}

TEST(DialogFrames, OfferOnlyMoveAndClose) {
  TXServer x(true);
  // The window manager lists what a window allows once it manages it.
  auto managed = [&](const std::string& window) {
    WaitFor([&] { return Contains(x.Prop(window, "_NET_WM_ALLOWED_ACTIONS"), "_NET_WM_ACTION_CLOSE"); });
  };
  auto expectDialogFrame = [&](const std::string& window, const std::string& what) {
    // Functions move | close, decorations border | title | menu.
    EXPECT_TRUE(Contains(x.Prop(window, "_MOTIF_WM_HINTS"), "0x3, 0x24, 0x1a")) << what << x.Prop(window, "_MOTIF_WM_HINTS");
    const std::string actions = x.Prop(window, "_NET_WM_ALLOWED_ACTIONS");
    EXPECT_TRUE(Contains(actions, "_NET_WM_ACTION_MOVE")) << what << actions;
    EXPECT_TRUE(Contains(actions, "_NET_WM_ACTION_CLOSE")) << what << actions;
    EXPECT_FALSE(Contains(actions, "_NET_WM_ACTION_MAXIMIZE")) << what << actions;
    EXPECT_FALSE(Contains(actions, "_NET_WM_ACTION_RESIZE")) << what << actions;
  };
  {
    TPublication pub(kSite, {"AppTitle=DialogFrame", "AppBorderStyle=3", "AppPassword=pw"});
    TProcess p(pub.Path, x);
    ASSERT_TRUE(p.WaitDiag("password-prompt-shown")) << p.Err();
    const std::string prompt = x.WaitWindow("^DialogFrame$");
    ASSERT_FALSE(prompt.empty());
    managed(prompt);
    expectDialogFrame(prompt, "prompt: ");
    x.Type(prompt, "pw");
    ASSERT_TRUE(p.WaitDiag("load-finished main")) << p.Err();
    const std::string main = x.WaitWindow("^DialogFrame$");
    managed(main);
    expectDialogFrame(main, "main window: ");
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
  }
  {
    // A normal border keeps every function.
    TPublication pub(kSite, {"AppTitle=NormalFrame"});
    TProcess p(pub.Path, x);
    ASSERT_TRUE(p.WaitDiag("load-finished main")) << p.Err();
    const std::string main = x.WaitWindow("^NormalFrame$");
    managed(main);
    EXPECT_FALSE(Contains(x.Prop(main, "_MOTIF_WM_HINTS"), "0x24")) << x.Prop(main, "_MOTIF_WM_HINTS");
    EXPECT_TRUE(Contains(x.Prop(main, "_NET_WM_ALLOWED_ACTIONS"), "_NET_WM_ACTION_MAXIMIZE_HORZ"));
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
  }
}

}  // namespace
}  // namespace tolvane::testing
