// The reader's search window in the runtime's own main window, on the real engine under Xvfb,
// driven by the keyboard: over a publication that carries its index and one packed without.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Ui/PublicationSearch.h"
#include "Runtime/Ui/SearchWindow.h"
#include "Shared/Ui/Browser/FindDialog.h"
#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Browser/WebContext.h"
#include "MainLoopSupport.h"
#include "MainWindowSupport.h"

namespace tolvane {
namespace {

using namespace testing;
using namespace std::chrono_literals;

const GdkModifierType kCtrlShift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);

class SearchWindowTest : public TMainWindowTest {
protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    TApplication::SetTitle("Searchtest");
    TWebContext::Shared();
    const auto page = [&](const std::string& name, const std::string& title, const std::string& body) {
      WriteFile(FDir / "site" / name, "<!doctype html><meta charset=utf-8><title>" + title + "</title><body>" +
                                          body);
    };
    page("index.html", "Start", "<p>Welcome</p>");
    page("bikes.html", "Bicycles",
         "<p id=p>Wir verkaufen Fahrr\xC3\xA4"
         "der.</p>");
    page("tuples.html", "Tuples", "<p>Tuples cannot change.</p>");
    page("lists.html", "Lists", "<p id=p>Lists are like tuples, but lists and lists change.</p>");
  }

  // Packs the site (with its index, or without) and opens it in the main window.
  void Open(bool withIndex) {
    const std::string pub = (FDir / (withIndex ? "with" : "without")).string();
    const RunResult r = testing::Run(ShellQuote(PackerPath().string()) + " pack " + ShellQuote((FDir / "site").string()) +
                                     " -o " + ShellQuote(pub) + " --runtime /bin/true" + (withIndex ? "" : " --no-search"));
    ASSERT_EQ(0, r.ExitCode) << r.Err;
    TExeHtmlSite::TOpened opened = TExeHtmlSite::Open(pub);
    ASSERT_TRUE(opened.Status.IsOk()) << opened.Status.Message();
    FSite = std::move(opened.Site);
    ExeHtmlSite = FSite.get();
    FForm = TMainForm::Create();
    ASSERT_TRUE(FForm);
    ShowAndLoad();
  }

  TSearchWindow& OpenWithKeys() {
    gtk_widget_grab_focus(GTK_WIDGET(View()));
    SendKey(GTK_WIDGET(View()), GDK_KEY_f, kCtrlShift);  // the page's turn first, then the shortcut's
    PumpUntil([&] { return TSearchWindow::Of(View()) != nullptr; });
    TSearchWindow* window = TSearchWindow::Of(View());
    if (!window) throw std::runtime_error("Ctrl+Shift+F opened no search window");
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window->Window())));
    return *window;
  }

  // Types text into the window letter by letter, as the reader would.
  static void Type(TSearchWindow& window, const std::string& text) {
    gtk_entry_set_text(window.Entry(), "");
    for (const char c : text) SendKey(GTK_WIDGET(window.Entry()), gdk_unicode_to_keyval(static_cast<guchar>(c)));
    EXPECT_EQ(text, gtk_entry_get_text(window.Entry()));
    EXPECT_TRUE(PumpUntil([&] { return window.SnippetsDone(); })) << text;
  }

  // What the engine's find controller highlights in the view, once it found it there.
  std::string Highlighted() {
    WebKitFindController* find = webkit_web_view_get_find_controller(View());
    const char* text = webkit_find_controller_get_search_text(find);
    const std::string at = Eval(View(), "getSelection().rangeCount ? getSelection().anchorNode.parentNode.id : ''");
    return text && !at.empty() ? std::string(text) + "@" + at : "";
  }

  TempDir FDir;
};

TEST_F(SearchWindowTest, TypingListsPagesArrowsMoveEnterOpensAndHighlights) {
  Open(true);
  TSearchWindow& window = OpenWithKeys();
  EXPECT_STREQ("Search - Searchtest", gtk_window_get_title(window.Window()));
  EXPECT_EQ(FForm->Window(), gtk_window_get_transient_for(window.Window()));

  // Listed as typed, prefixes included; the page whose title holds the word comes first.
  Type(window, "tupl");
  EXPECT_EQ((std::vector<std::string>{"site/tuples.html", "site/lists.html"}), window.Listed());
  EXPECT_EQ("2 pages", window.Status());
  EXPECT_EQ(0, window.Selected());
  const struct {
    guint Key;
    int Selected;
  } moves[] = {{GDK_KEY_Down, 1}, {GDK_KEY_Down, 1}, {GDK_KEY_Up, 0}, {GDK_KEY_Down, 1}};
  for (const auto& m : moves) {
    SendKey(GTK_WIDGET(window.Entry()), m.Key);
    EXPECT_EQ(m.Selected, window.Selected());
  }
  SendKey(GTK_WIDGET(window.Entry()), GDK_KEY_Return);
  ASSERT_TRUE(PumpUntil([&] { return Loaded(View()) && std::string(webkit_web_view_get_uri(View())) == "tvp://site/lists.html"; }));
  EXPECT_TRUE(PumpUntil([&] { return Highlighted() == "tuples@p"; })) << Highlighted();

  // The accent need not be typed; the page's own spelling is what is highlighted.
  Type(window, "fahrrader");
  EXPECT_EQ(std::vector<std::string>{"site/bikes.html"}, window.Listed());
  SendKey(GTK_WIDGET(window.Entry()), GDK_KEY_KP_Enter);
  ASSERT_TRUE(PumpUntil([&] { return Loaded(View()) && std::string(webkit_web_view_get_uri(View())) == "tvp://site/bikes.html"; }));
  EXPECT_TRUE(PumpUntil([&] { return Highlighted() ==
                                     "Fahrr\xC3\xA4"
                                     "der@p"; })) << Highlighted();

  Type(window, "nothing");
  EXPECT_EQ("No pages found", window.Status());
  EXPECT_TRUE(window.Listed().empty());
  SendKey(GTK_WIDGET(window.Entry()), GDK_KEY_Escape);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window.Window())));

  // The find dialog's button opens it again, for the same browser.
  gtk_widget_grab_focus(GTK_WIDGET(View()));
  SendKey(GTK_WIDGET(View()), GDK_KEY_f, GDK_CONTROL_MASK);
  PumpUntil([&] { return TFindDialog::Of(View()) != nullptr; });
  TFindDialog* find = TFindDialog::Of(View());
  ASSERT_TRUE(find && find->SearchButton());
  gtk_button_clicked(find->SearchButton());
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(find->Window())));
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window.Window())));
}

TEST_F(SearchWindowTest, APublicationWithoutAnIndexMakesOneWhileTheWindowSaysSo) {
  Open(false);
  TSearchWindow& window = OpenWithKeys();
  // The index is made on a worker: until it is there, the window says so.
  EXPECT_EQ("Preparing the search of this publication; this can take a moment.", window.Status());
  gtk_entry_set_text(window.Entry(), "lists");
  ASSERT_TRUE(PumpUntil([&] { return !window.Listed().empty(); }, 30s)) << window.Status();
  EXPECT_EQ(std::vector<std::string>{"site/lists.html"}, window.Listed());
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

TEST_F(SearchWindowTest, APreviewedFolderIsIndexedAgainWhenFilesAreSaved) {
  TExeHtmlSite::TOpened opened = TExeHtmlSite::FromFolder((FDir / "site").string(), "site", "");
  ASSERT_TRUE(opened.Status.IsOk()) << opened.Status.Message();
  TPublicationSearch search(*opened.Site, "site");
  const auto found = [&](const char* text) {
    std::vector<std::string> names;
    for (const TSearchHit& hit : search.Search(text, 10).Hits) names.push_back(hit.Name);
    return names;
  };
  search.Start();
  ASSERT_TRUE(PumpUntil([&] { return search.State() == TPublicationSearch::TState::Ready; }, 30s));
  EXPECT_EQ((std::vector<std::string>{"site/tuples.html", "site/lists.html"}), found("tuples"));

  WriteFile(FDir / "site/tuples.html", "<meta charset=utf-8><title>Pairs</title><p>Nothing here.</p>");
  WriteFile(FDir / "site/more.html", "<meta charset=utf-8><title>More tuples</title><p>Added later.</p>");
  (void)opened.Site->Folder()->Rescan();
  search.Rebuild();
  // The last index answers while the next is made.
  EXPECT_EQ(2u, found("tuples").size());
  ASSERT_TRUE(PumpUntil([&] { return search.State() == TPublicationSearch::TState::Ready; }, 30s));
  EXPECT_EQ((std::vector<std::string>{"site/more.html", "site/lists.html"}), found("tuples"));
}

}  // namespace
}  // namespace tolvane
