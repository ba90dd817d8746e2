// The windows on a Wayland compositor (run by scripts/weston-run.sh on weston's headless
// backend): the start page, Escape, a pop-up, message boxes and the password prompt, over a
// publication packed by the real packer; and the real runtime's tray icon clicked by a stand-in
// panel. Skipped on any other display.
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Core/ExeHtmlSite.h"
#include "Runtime/Ui/MainForm.h"
#include "Runtime/Ui/RestrictedForm.h"
#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Browser/BrowserForm.h"
#include "Shared/Ui/Shell/DisplayKind.h"
#include "Shared/Ui/Shell/GlobalMainForm.h"
#include "Shared/Ui/Browser/WebContext.h"
#include "gui/support/MainLoopSupport.h"
#include "gui/support/ShellTestSupport.h"
#include "gui/support/TrayHostSupport.h"

namespace tolvane {
namespace {

using namespace testing;

bool Loaded(WebKitWebView* view) {
  return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) &&
         webkit_web_view_get_estimated_load_progress(view) >= 1.0;
}

// The texts of the message boxes shown while it lives, each answered with OK.
class TBoxAnswerer {
public:
  TBoxAnswerer() {
    FSource = g_timeout_add(
        50, +[](gpointer self) -> gboolean {
          GList* windows = gtk_window_list_toplevels();
          for (GList* w = windows; w; w = w->next) {
            if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_mapped(GTK_WIDGET(w->data))) continue;
            char* text = nullptr;
            g_object_get(w->data, "text", &text, nullptr);
            static_cast<TBoxAnswerer*>(self)->Texts.push_back(text ? text : "");
            g_free(text);
            gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_OK);
          }
          g_list_free(windows);
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  ~TBoxAnswerer() { g_source_remove(FSource); }
  TBoxAnswerer(const TBoxAnswerer&) = delete;
  TBoxAnswerer& operator=(const TBoxAnswerer&) = delete;
  std::vector<std::string> Texts;

private:
  guint FSource = 0;
};

// A key press and release as the compositor would deliver them to the window. The headless
// compositor has no seat, so the events carry no device.
void PressKey(GtkWidget* widget, guint keyval) {
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

const std::map<std::string, std::string> kSite = {
    {"index.html", Page("<h1>Start</h1>", "start")},
    {"two.html", Page("<h1>Two</h1>", "two")},
};

class WaylandWindowTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    if (!GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default())) GTEST_SKIP() << "not a Wayland display";
    // No session bus: the tray has no panel to go to.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    TApplication::SetTitle("Waylandtest");
    TWebContext::Shared();
  }
  void TearDown() override {
    FForm.reset();
    TBrowserForm::FreePopups();
    ExeHtmlSite = nullptr;
    FSite.reset();
  }
  // Packs and opens a publication; false when the password prompt was closed.
  bool Open(const std::vector<std::string>& settings) {
    FPublication = std::make_unique<TPublication>(kSite, settings);
    TExeHtmlSite::TOpened opened = TExeHtmlSite::Open(FPublication->Path.string());
    EXPECT_TRUE(opened.Status.IsOk()) << opened.Status.Message();
    FSite = std::move(opened.Site);
    ExeHtmlSite = FSite.get();
    FForm = TMainForm::Create();
    return FForm != nullptr;
  }
  // Shows the main window and waits for its start page.
  void ShowAndLoad() {
    FForm->Show();
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(FForm->Window())); }));
    ASSERT_TRUE(PumpUntil([&] { return Loaded(View()); }));
  }
  WebKitWebView* View() const { return FForm->BrowserForm()->WebBrowser; }

  std::unique_ptr<TPublication> FPublication;
  std::unique_ptr<TExeHtmlSite> FSite;
  std::unique_ptr<TMainForm> FForm;
};

TEST_F(WaylandWindowTest, StartPageLoadsAndEscapeCloses) {
  // Every window setting that needs an X11 window manager is asked for too: nothing of it may
  // stop the window from opening.
  ASSERT_TRUE(Open({"AppTitle=On Wayland", "AppEscapeClose=1", "UseTrayIcon=1", "AppWindowOrder=1",
                    "AppBorderStyle=3"}));
  EXPECT_FALSE(OnX11());
  ShowAndLoad();
  EXPECT_EQ(Eval(View(), "document.title + ' ' + location.href"), "start tvp://site/index.html");
  EXPECT_STREQ(gtk_window_get_title(FForm->Window()), "On Wayland");
  // No panel and no X11 tray: no icon, and no X11 tray icon is made.
  PumpFor(300ms);
  EXPECT_EQ(FForm->TrayIcon().Kind(), TTrayIcon::TKind::None);
  EXPECT_EQ(FForm->TrayIcon().StatusIcon(), nullptr);

  bool closed = false;
  FForm->OnClosed = [&] { closed = true; };
  PressKey(GTK_WIDGET(FForm->Window()), GDK_KEY_Escape);
  EXPECT_TRUE(PumpUntil([&] { return closed; }));
}

TEST_F(WaylandWindowTest, APopUpOpensLoadsAndCloses) {
  ASSERT_TRUE(Open({"AppTitle=Pop-ups"}));
  ShowAndLoad();
  Eval(View(), "window.open('two.html', 'second'); 1");
  ASSERT_TRUE(PumpUntil([&] { return TBrowserForm::Popups().size() == 1; }));
  TBrowserForm& popup = *TBrowserForm::Popups().front();
  ASSERT_TRUE(PumpUntil([&] { return Loaded(popup.WebBrowser) && gtk_widget_get_mapped(GTK_WIDGET(popup.Form())); }));
  EXPECT_EQ(Eval(popup.WebBrowser, "document.title"), "two");
  Eval(popup.WebBrowser, "window.close(); 1");
  EXPECT_TRUE(PumpUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(popup.Form())); }));
  EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(FForm->Window())));
}

TEST_F(WaylandWindowTest, MessageBoxesShowAndAnswer) {
  ASSERT_TRUE(Open({"AppTitle=Boxes"}));
  ShowAndLoad();
  // A page's alert and the program's own message box (a file that is nowhere).
  const struct {
    const char* Script;
    const char* Text;
  } cases[] = {
      {"alert('From the page'); 1", "From the page"},
      {"window.external.appOpenFile('missing.pdf'); 1", "File \"missing.pdf\" do not exists."},
  };
  for (const auto& c : cases) {
    TBoxAnswerer answerer;
    Eval(View(), c.Script);
    ASSERT_TRUE(PumpUntil([&] { return !answerer.Texts.empty(); })) << c.Script;
    EXPECT_EQ(answerer.Texts, std::vector<std::string>{c.Text}) << c.Script;
  }
}

TEST_F(WaylandWindowTest, ThePasswordPromptGuardsTheWindow) {
  // The right password typed opens the window; closing the prompt ends before any window.
  for (bool right : {true, false}) {
    struct TAnswer {
      bool Right;
      guint Source = 0;
    } answer{right};
    answer.Source = g_timeout_add(
        300, +[](gpointer data) -> gboolean {
          auto* a = static_cast<TAnswer*>(data);
          TRestrictedForm* prompt = TRestrictedForm::Active();
          if (!prompt) return G_SOURCE_CONTINUE;
          if (a->Right) {
            gtk_entry_set_text(prompt->InputEdit(), "Sesame");
          } else {
            gtk_window_close(prompt->Form());
          }
          a->Source = 0;
          return G_SOURCE_REMOVE;
        },
        &answer);
    const bool opened = Open({"AppTitle=Guarded", "AppPassword=Sesame"});
    if (answer.Source) g_source_remove(answer.Source);
    ASSERT_EQ(opened, right);
    if (right) ShowAndLoad();
    TearDown();
  }
}

// The real runtime on the compositor, its tray icon clicked by a stand-in panel over a private
// session bus: the toggle works where there is no X11 at all.
TEST(WaylandRuntime, ThePanelsClickHidesAndShowsTheWindow) {
  const char* wayland = getenv("WAYLAND_DISPLAY");
  if (!wayland || getenv("DISPLAY")) GTEST_SKIP() << "not run on a Wayland compositor alone";
  TPrivateBus bus;
  TStandInWatcher watcher(bus);
  ASSERT_TRUE(watcher.Start());
  TPublication pub(kSite, {"AppTitle=Wayland Tray", "UseTrayIcon=1"});
  TempDir out;
  const pid_t pid = Spawn({pub.Path.string()},
                          {{"DBUS_SESSION_BUS_ADDRESS", bus.Address}, {"TOLVANE_DIAGNOSTICS", "1"}, {"NO_AT_BRIDGE", "1"}},
                          out / "out", out / "err");
  const auto err = [&] { return ReadFile(out / "err"); };
  const auto count = [&](const std::string& what) {
    const std::string text = err();
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(PumpUntil([&] { return !watcher.Items.empty() && count("load-finished main") == 1; })) << err();
  if (!watcher.Items.empty()) {
    const std::string service = watcher.Items[0].Service;
    EXPECT_EQ(count("tray-icon status-notifier-item"), 1) << err();
    watcher.Call(service, "Activate", g_variant_new("(ii)", 0, 0));
    EXPECT_TRUE(PumpUntil([&] { return count("main-window-hidden") == 1; })) << err();
    watcher.Call(service, "Activate", g_variant_new("(ii)", 0, 0));
    EXPECT_TRUE(PumpUntil([&] { return count("main-window-shown") == 2; })) << err();
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << err();
  EXPECT_EQ(count("main-window-closed"), 1) << err();
}

}  // namespace
}  // namespace tolvane
