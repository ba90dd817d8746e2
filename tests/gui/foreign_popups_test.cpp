// Windows that pages open without a click, in the real engine: a frame of another origin inside
// a publication page opens none by any route, while the publication's own scripts still do.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "Shared/Ui/Browser/BrowserForm.h"
#include "Shared/Ui/Browser/WebContext.h"
#include "Shared/Ui/Shell/Application.h"
#include "DialogSupport.h"
#include "LocalServerSupport.h"
#include "MainLoopSupport.h"
#include "MainWindowSupport.h"

namespace tolvane {
namespace {

using namespace testing;

// The foreign page tries the way named by its query, then asks its server for /done?way. Every
// window it could open asks its server for /got?way (or shows it, for the written one).
constexpr char kForeignPage[] = R"(<!DOCTYPE html><html><body>
<a id=link target=_blank href="/got?link">l</a> <a id=plain target=_blank rel="noopener noreferrer" href="/got?plain">p</a>
<form id=form target=_blank action="/got"><input name=form value=1></form>
<script>
const how = location.search.slice(1);
const child = (src, sandbox) => {
  const f = document.createElement('iframe');
  if (sandbox) f.setAttribute('sandbox', sandbox);
  if (src) f.src = src;
  document.body.appendChild(f);
  return f;
};
try {
  if (how == 'open') window.open('/got?open');
  if (how == 'written') { const w = window.open(''); w.document.write('<h1>written</h1><script>alert("written")<\/script>'); }
  if (how == 'noopener') window.open('/got?noopener', '', 'noopener');
  if (how == 'link') document.getElementById('link').click();
  if (how == 'plain') document.getElementById('plain').click();
  if (how == 'form') document.getElementById('form').submit();
  if (how == 'docopen') document.open('/got?docopen', 'named', '');
  if (how == 'nested') child('/frame?open#nested');
  if (how == 'blankframe') child('').contentWindow.open('/got?blankframe');
  if (how == 'sandboxed') child('/frame?open#sandboxed', 'allow-scripts allow-popups');
} catch (e) {}
if (how != 'nested' && how != 'sandboxed') setTimeout(() => fetch('/done?' + how), 500);
if (location.pathname == '/frame') setTimeout(() => fetch('/done?' + location.hash.slice(1)), 500);
</script></body></html>)";

class ForeignPopupsTest : public TMainWindowTest {
protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    TApplication::SetTitle("Foreignpopupstest");
    TWebContext::Shared();
  }
  bool Requested(const std::string& path) const {
    return std::find(FServer.Requests.begin(), FServer.Requests.end(), path) != FServer.Requests.end();
  }
  // Pop-ups that are shown, whatever they show.
  static std::size_t Shown() {
    return std::count_if(TBrowserForm::Popups().begin(), TBrowserForm::Popups().end(),
                         [](const auto& p) { return gtk_widget_get_visible(GTK_WIDGET(p->Form())); });
  }
  TLocalServer FServer{kForeignPage};
};

TEST_F(ForeignPopupsTest, AForeignFrameOpensNoWindowWithoutAClick) {
  // The publication's page opens two windows from its own script, without a click, after a
  // frame of another origin has run script in it.
  CreateMainWindow({{"index.html", Page("<p>index</p>")},
                    {"mixed.html", Page("<iframe src='" + FServer.Url + "?idle'></iframe><script>"
                                                                        "setTimeout(() => { window.open('two.html'); window.open('').document.write('own'); }, 800);"
                                                                        "</script>")},
                    {"two.html", Page("two")}},
                   {});
  ShowAndLoad();
  TDialogAnswerer answerer;  // a script dialog of a window that never shows would be seen here
  // Every way at once, each in a frame of its own: the frames are independent documents, so
  // one wait covers them all.
  const std::vector<std::string> ways = {"open", "written", "noopener", "link", "plain", "form", "docopen", "nested",
                                         "blankframe", "sandboxed"};
  std::string frames;
  for (const std::string& how : ways)
    frames += "{ const f = document.createElement('iframe'); f.src = '" + FServer.Url + "?" + how +
              "'; document.body.appendChild(f); }";
  Eval(View(), frames + " 1");
  for (const std::string& how : ways)
    ASSERT_TRUE(PumpUntil([&] { return Requested("/done?" + how); })) << how << ::testing::PrintToString(FServer.Requests);
  PumpFor(std::chrono::milliseconds(300));
  EXPECT_EQ(Shown(), 0u) << ::testing::PrintToString(FServer.Requests);
  EXPECT_EQ(answerer.Seen.size(), 0u);
  EXPECT_TRUE(PumpUntil([&] { return TBrowserForm::Popups().empty(); }));
  for (const auto& request : FServer.Requests) EXPECT_FALSE(request.starts_with("/got")) << request;

  FForm->BrowserForm()->Navigate("tvp://site/mixed.html");
  ASSERT_TRUE(PumpUntil([&] { return Requested("/done?idle"); }));
  ASSERT_TRUE(PumpUntil([&] { return Shown() == 2; }));
  const auto& popups = TBrowserForm::Popups();
  EXPECT_TRUE(PumpUntil([&] {
    return std::any_of(popups.begin(), popups.end(), [](const auto& p) {
      return Loaded(p->WebBrowser) && webkit_web_view_get_uri(p->WebBrowser) == std::string("tvp://site/two.html");
    });
  }));
}

// A window with no opener (a link to _blank clicked by script) cannot name its creator: it
// counts as the publication's on a page where no frame of another origin has run script.
TEST_F(ForeignPopupsTest, ThePublicationsUnclickedLinksToNewWindowsOpenThem) {
  CreateMainWindow({{"index.html", Page("<a id=l target=_blank href='two.html'>l</a><form id=f target=_blank "
                                        "action='two.html'></form><script>setTimeout(() => {"
                                        "document.getElementById('l').click(); document.getElementById('f').submit();"
                                        "window.open('two.html', '', 'noopener'); }, 300);</script>")},
                    {"two.html", Page("two")}},
                   {});
  ShowAndLoad();
  ASSERT_TRUE(PumpUntil([&] { return Shown() == 3; }));
  for (const auto& popup : TBrowserForm::Popups()) {
    EXPECT_TRUE(PumpUntil([&] { return Loaded(popup->WebBrowser); }));
    EXPECT_TRUE(std::string(webkit_web_view_get_uri(popup->WebBrowser)).starts_with("tvp://site/two.html"));
  }
}

// A foreign page that tries to send the publication's window elsewhere: through its opener
// when it is a pop-up, through the top window when it is a frame. It tells its server whether
// it still holds its opener.
constexpr char kTakeoverPage[] = R"(<!DOCTYPE html><html><body><script>
const how = location.search.slice(1);
if (how) {
  fetch('/opener?' + how + '-' + (window.opener ? 'kept' : 'none'));
  try { if (how == 'popup') opener.location = '/phish?' + how; } catch (e) {}
  try { if (how == 'popup') opener.location.href = '/phish?href'; } catch (e) {}
  try { if (how == 'frame') top.location = '/phish?' + how; } catch (e) {}
  try { if (how == 'popupframe') top.opener.location = '/phish?' + how; } catch (e) {}
  setTimeout(() => fetch('/done?' + how), 500);
}
</script></body></html>)";

TEST_F(ForeignPopupsTest, NoForeignDocumentSendsThePublicationsWindowElsewhere) {
  TLocalServer site(kTakeoverPage);
  const std::string url = site.Url;
  CreateMainWindow({{"index.html", Page("<p>index</p>")},
                    {"opens.html", Page("<script>window.open('" + url + "?popup');</script>")},
                    {"frames.html", Page("<iframe src='" + url + "?frame'></iframe>")},
                    {"popup.html", Page("<iframe src='" + url + "?popupframe'></iframe>")},
                    {"opensown.html", Page("<script>window.open('popup.html');</script>")}},
                   {});
  ShowAndLoad();
  TDialogAnswerer answerer;
  const auto done = [&](const std::string& how) {
    return std::find(site.Requests.begin(), site.Requests.end(), "/done?" + how) != site.Requests.end();
  };
  for (const std::string page : {"opens", "frames", "opensown"}) {
    FForm->BrowserForm()->Navigate("tvp://site/" + page + ".html");
    const std::string how = page == "opens" ? "popup" : page == "frames" ? "frame"
                                                                         : "popupframe";
    ASSERT_TRUE(PumpUntil([&] { return done(how); })) << page << ::testing::PrintToString(site.Requests);
    PumpFor(std::chrono::milliseconds(500));
    EXPECT_EQ(webkit_web_view_get_uri(View()), "tvp://site/" + page + ".html") << how;
  }
  for (const auto& request : site.Requests) EXPECT_FALSE(request.starts_with("/phish")) << request;
  // A foreign page at the top of a pop-up has no opener; the publication's own pop-up keeps its.
  EXPECT_NE(std::find(site.Requests.begin(), site.Requests.end(), "/opener?popup-none"), site.Requests.end())
      << ::testing::PrintToString(site.Requests);
}

}  // namespace
}  // namespace tolvane
