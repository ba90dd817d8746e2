// The desktop habits of the runtime's windows, tried on the real program under openbox: full
// screen, the mouse's back and forward buttons, closing and quitting by key.

#include <gtest/gtest.h>

#include <functional>

#include "ShellTestSupport.h"

namespace tolvane::testing {
namespace {

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

const std::map<std::string, std::string> kSite = {
    {"index.html", Page("<h1>Index</h1>", "index")},
    {"two.html", Page("<h1>Two</h1>", "two")},
};

bool FullScreen(const TXServer& x, const std::string& w) {
  return x.Prop(w, "_NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
}

// Opens the current page in a pop-up (Ctrl+N in the main window w) and returns the pop-up's window.
std::string OpenPopup(const TXServer& x, const std::string& w, const std::string& title) {
  x.Keys(w, "ctrl+n");
  std::string popup;
  WaitFor([&] {
    for (const std::string& id : x.Windows(title))
      if (id != w) popup = id;
    return !popup.empty();
  });
  return popup;
}

TEST(Habits, F11TogglesFullScreenInTheMainWindowAndInPopups) {
  TPublication pub(kSite, {"AppTitle=Full"});
  TXServer x(true);
  TProcess p(pub.Path, x);
  ASSERT_TRUE(p.WaitDiag("load-finished main tvp://site/index.html")) << p.Err();
  const std::string w = x.WaitWindow("^Full$");
  x.Keys(w, "F11");
  EXPECT_TRUE(WaitFor([&] { return FullScreen(x, w); })) << x.Prop(w, "_NET_WM_STATE");
  x.Keys(w, "F11");
  EXPECT_TRUE(WaitFor([&] { return !FullScreen(x, w); })) << x.Prop(w, "_NET_WM_STATE");
  const std::string popup = OpenPopup(x, w, "^Full$");
  ASSERT_FALSE(popup.empty());
  ASSERT_TRUE(p.WaitDiag("load-finished popup tvp://site/index.html")) << p.Err();
  x.Keys(popup, "F11");
  EXPECT_TRUE(WaitFor([&] { return FullScreen(x, popup); })) << x.Prop(popup, "_NET_WM_STATE");
  EXPECT_FALSE(FullScreen(x, w));
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
}

TEST(Habits, TheMouseSideButtonsGoBackAndForward) {
  std::map<std::string, std::string> site = kSite;
  site["index.html"] = Page("<script>onload = () => { if (history.length == 1) setTimeout(() => location.href = 'two.html', 300) }</script>", "index");
  TPublication pub(site, {"AppTitle=Mouse"});
  TXServer x(true);
  TProcess p(pub.Path, x);
  ASSERT_TRUE(p.WaitDiag("load-finished main tvp://site/two.html")) << p.Err();
  const std::string w = x.WaitWindow("^Mouse$");
  x.Sh("xdotool mousemove --window " + w + " 100 100 click 8");
  EXPECT_TRUE(WaitFor([&] { return Count(p.Err(), "load-finished main tvp://site/index.html") == 2; })) << p.Err();
  x.Sh("xdotool mousemove --window " + w + " 100 100 click 9");
  EXPECT_TRUE(WaitFor([&] { return Count(p.Err(), "load-finished main tvp://site/two.html") == 2; })) << p.Err();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
}

TEST(Habits, CtrlWClosesItsWindowAndCtrlQEndsTheProgramWhereThereIsACloseBox) {
  // Three programs side by side, each on a display of its own (the keys go to its windows).
  const std::function<void(const TXServer&)> cases[] = {
      [](const TXServer& x) {
        // Ctrl+W in a pop-up hides that pop-up; in the main window it ends the program.
        TPublication pub(kSite, {"AppTitle=Closing"});
        TProcess p(pub.Path, x);
        ASSERT_TRUE(p.WaitDiag("load-finished main tvp://site/index.html")) << p.Err();
        const std::string w = x.WaitWindow("^Closing$");
        const std::string popup = OpenPopup(x, w, "^Closing$");
        ASSERT_FALSE(popup.empty());
        x.Keys(popup, "ctrl+w");
        EXPECT_TRUE(WaitFor([&] { return x.Windows("^Closing$").size() == 1; }));
        EXPECT_TRUE(p.HasDiag("close-key popup")) << p.Err();
        x.Keys(w, "ctrl+w");
        EXPECT_EQ(p.Wait(), 0);
      },
      [](const TXServer& x) {
        TPublication pub(kSite, {"AppTitle=Quitting"});
        TProcess p(pub.Path, x);
        ASSERT_TRUE(p.WaitDiag("load-finished main tvp://site/index.html")) << p.Err();
        const std::string w = x.WaitWindow("^Quitting$");
        const std::string popup = OpenPopup(x, w, "^Quitting$");
        ASSERT_FALSE(popup.empty());
        x.Keys(popup, "ctrl+q");
        EXPECT_EQ(p.Wait(), 0);
        EXPECT_TRUE(p.HasDiag("quit-key")) << p.Err();
      },
      [](const TXServer& x) {
        // A main window without a frame keeps only what it has: neither key closes it.
        TPublication pub(kSite, {"AppTitle=Frameless", "AppBorderStyle=0"});
        TProcess p(pub.Path, x);
        ASSERT_TRUE(p.WaitDiag("load-finished main tvp://site/index.html")) << p.Err();
        const std::string w = x.WaitWindow("^Frameless$");
        x.Keys(w, "ctrl+w ctrl+q F5");
        EXPECT_TRUE(WaitFor([&] { return Count(p.Err(), "load-finished main tvp://site/index.html") == 2; })) << p.Err();
        // The reload behind them has finished: the program has long acted on both keys.
        EXPECT_FALSE(p.Wait(0ms).has_value());
        EXPECT_FALSE(p.HasDiag("close-key") || p.HasDiag("quit-key")) << p.Err();
        p.Signal(SIGTERM);
        EXPECT_EQ(p.Wait(), 0);
      },
  };
  SideBySide(std::size(cases), [&](std::size_t i) {
    TXServer x(true);
    cases[i](x);
  });
}

}  // namespace
}  // namespace tolvane::testing
