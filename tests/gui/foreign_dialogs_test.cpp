// Script dialogs of documents of another origin, in the real engine with a site on 127.0.0.1:
// they say whose they are, the reader can stop a stream of them, and they never keep the main
// window from closing. The publication's own dialogs stay titled with its caption.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Shared/Ui/Browser/WebContext.h"
#include "Shared/Ui/Shell/Application.h"
#include "DialogSupport.h"
#include "LocalServerSupport.h"
#include "MainLoopSupport.h"
#include "MainWindowSupport.h"

namespace tolvane {
namespace {

using namespace testing;

constexpr char kForeignPage[] = R"(<!DOCTYPE html><html><body><script>
const how = location.search.slice(1);
if (how == 'prompt') fetch('/answer?' + encodeURIComponent(prompt('Your password?', 'secret')));
if (how == 'row') { for (let i = 0; i < 6; ++i) alert('again ' + i); fetch('/done?row'); }
if (how == 'endless') for (;;) alert('forever');
</script></body></html>)";

// Answers every message box with OK, ticking its check box when it has one, and notes each
// box's title and whether it had one.
class TTickingAnswerer {
public:
  struct TSeen {
    std::string Title, Text;
    bool HadCheckBox = false;
  };
  TTickingAnswerer() {
    FSource = g_timeout_add(
        50, +[](gpointer self) -> gboolean {
          static_cast<TTickingAnswerer*>(self)->Answer();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  ~TTickingAnswerer() { g_source_remove(FSource); }
  TTickingAnswerer(const TTickingAnswerer&) = delete;
  TTickingAnswerer& operator=(const TTickingAnswerer&) = delete;
  std::vector<TSeen> Seen;
  // Set: instead of answering the first dialog, runs this once while it is up.
  std::function<void()> Instead;

private:
  static void Tick(GtkWidget* widget, gpointer seen) {
    if (GTK_IS_CHECK_BUTTON(widget)) {
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), TRUE);
      static_cast<TSeen*>(seen)->HadCheckBox = true;
    }
  }
  void Answer() {
    if (Instead) {
      if (MessageDialogs().empty()) return;
      const std::function<void()> action = std::move(Instead);
      Instead = nullptr;
      action();
      return;
    }
    for (GtkMessageDialog* dialog : MessageDialogs()) {
      if (g_object_get_data(G_OBJECT(dialog), "tolvane-test-answered")) continue;
      g_object_set_data(G_OBJECT(dialog), "tolvane-test-answered", GINT_TO_POINTER(1));
      TSeen seen;
      const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
      seen.Title = title ? title : "";
      seen.Text = DialogText(dialog);
      gtk_container_foreach(GTK_CONTAINER(gtk_message_dialog_get_message_area(dialog)), Tick, &seen);
      Seen.push_back(seen);
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    }
  }
  guint FSource = 0;
};

class ForeignDialogsTest : public TMainWindowTest {
protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    TApplication::SetTitle("Foreigndialogstest");
    TWebContext::Shared();
  }
  bool Requested(const std::string& path) const {
    return std::find(FServer.Requests.begin(), FServer.Requests.end(), path) != FServer.Requests.end();
  }
  // The site as its dialogs name it: "127.0.0.1:PORT".
  std::string Site() const {
    const std::string rest = FServer.Url.substr(FServer.Url.find("://") + 3);
    return rest.substr(0, rest.find('/'));
  }
  std::map<std::string, std::string> Pages() const {
    std::map<std::string, std::string> pages{{"index.html", Page("<p>index</p>")},
                                             {"own.html", Page("<script>alert('own');</script>")}};
    for (const char* how : {"prompt", "row", "endless"})
      pages[std::string(how) + ".html"] = Page("<iframe src='" + FServer.Url + "?" + how + "'></iframe>");
    return pages;
  }
  TLocalServer FServer{kForeignPage};
};

TEST_F(ForeignDialogsTest, AnotherSitesDialogsSayWhoseTheyAreAndCanBeStopped) {
  CreateMainWindow(Pages(), {"AppTitle=My book"});
  ShowAndLoad();
  TTickingAnswerer answerer;
  FForm->BrowserForm()->Navigate("tvp://site/prompt.html");
  ASSERT_TRUE(PumpUntil([&] { return Requested("/answer?secret"); })) << ::testing::PrintToString(FServer.Requests);
  FForm->BrowserForm()->Navigate("tvp://site/own.html");
  ASSERT_TRUE(PumpUntil([&] { return answerer.Seen.size() == 2; }));
  ASSERT_EQ(answerer.Seen[0].Text, "Your password?");
  EXPECT_EQ(answerer.Seen[0].Title, Site());
  EXPECT_EQ(answerer.Seen[1].Text, "own");
  EXPECT_EQ(answerer.Seen[1].Title, FForm->Caption());
  EXPECT_FALSE(answerer.Seen[1].HadCheckBox);

  // Six in a row: the third offers to stop them, and once ticked no more are shown.
  FForm->BrowserForm()->Navigate("tvp://site/row.html");
  ASSERT_TRUE(PumpUntil([&] { return Requested("/done?row"); }));
  PumpFor(std::chrono::milliseconds(300));
  ASSERT_EQ(answerer.Seen.size(), 5u);
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(answerer.Seen[i].Title, Site());
    EXPECT_EQ(answerer.Seen[i].HadCheckBox, i == 4) << i;
  }
  // A new page may show dialogs again.
  FForm->BrowserForm()->Navigate("tvp://site/prompt.html");
  ASSERT_TRUE(PumpUntil([&] { return answerer.Seen.size() == 6; }));
  EXPECT_FALSE(answerer.Seen[5].HadCheckBox);
}

TEST_F(ForeignDialogsTest, ClosingTheMainWindowEndsAnEndlessStreamOfDialogs) {
  CreateMainWindow(Pages(), {"AppTitle=My book"});
  ShowAndLoad();
  TTickingAnswerer answerer;
  bool asked = false;
  // The close box of the main window, as the window manager asks for it, under the dialog.
  answerer.Instead = [&] {
    GdkEvent* close = gdk_event_new(GDK_DELETE);
    close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(FForm->Window()))));
    close->any.send_event = TRUE;
    gdk_event_put(close);
    gdk_event_free(close);
    asked = true;
  };
  FForm->BrowserForm()->Navigate("tvp://site/endless.html");
  EXPECT_TRUE(PumpUntil([&] { return FForm->IsClosed(); }));
  EXPECT_TRUE(asked);
  EXPECT_TRUE(PumpUntil([&] { return MessageDialogs().empty(); }));
}

}  // namespace
}  // namespace tolvane
