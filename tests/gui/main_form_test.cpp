// The main window, the password prompt and the browser windows inside the test process, on the
// real GTK and WebKitGTK under Xvfb, over publications packed by the real packer.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Runtime/Core/ExeHtmlSite.h"
#include "Runtime/Ui/MainForm.h"
#include "Runtime/Ui/PublicationIconPixbuf.h"
#include "Runtime/Ui/RestrictedForm.h"
#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Browser/BrowserForm.h"
#include "Shared/Ui/Shell/GObjectPtr.h"
#include "Shared/Ui/Shell/GlobalMainForm.h"
#include "Shared/Ui/Shell/SignalConnect.h"
#include "Shared/Ui/Browser/WebContext.h"
#include "DialogSupport.h"
#include "MainLoopSupport.h"
#include "MainWindowSupport.h"
#include "ShellTestSupport.h"

namespace tolvane {
namespace {

using namespace testing;

// A visible context menu anywhere in the process.
bool MenuShown() {
  // GTK puts a popped-up menu in a toplevel window of its own, so the list of toplevels finds
  // menus of any web view or window. The caller owns the list but not the windows in it, so
  // g_list_free alone is the right cleanup.
  GList* windows = gtk_window_list_toplevels();
  bool shown = false;
  for (GList* w = windows; w; w = w->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    // A menu that was popped down can leave its hidden toplevel behind, hence the visibility test.
    // The child is null for an empty window and has to be tested before the type check.
    if (gtk_widget_get_visible(GTK_WIDGET(w->data)) && child && GTK_IS_MENU(child)) shown = true;
  }
  g_list_free(windows);
  return shown;
}

// A real right click (through the X server) on the widget; true once the widget has seen the
// press. A busy machine may map or raise the window late, so the click is tried again.
bool RightClickAt(GtkWidget* widget) {
  int presses = 0;
  // The handler returns FALSE so that the press goes on to the widget's own handling; returning
  // TRUE would swallow the very click whose menu the caller looks for.
  const gulong handler = g_signal_connect(widget, "button-press-event",
                                          G_CALLBACK(+[](GtkWidget*, GdkEventButton* e, gpointer n) -> gboolean {
                                            if (e->button == 3) ++*static_cast<int*>(n);
                                            return FALSE;
                                          }),
                                          &presses);
  // With 200 ms to come to the front and up to 3 s for the press, five failed attempts take about
  // 16 s before the result is false.
  for (int attempt = 0; attempt < 5 && presses == 0; ++attempt) {
    gtk_window_present(GTK_WINDOW(gtk_widget_get_toplevel(widget)));
    PumpFor(std::chrono::milliseconds(200));
    int x = 0, y = 0;
    // xdotool works in screen coordinates, so the window's origin on the screen is the base: an
    // origin of (100, 50) gives a click at (160, 110), a little inside the widget.
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    const std::string command =
        "xdotool mousemove " + std::to_string(x + 60) + " " + std::to_string(y + 60) + " click 3";
    // Started without waiting, so that the main loop runs in PumpUntil while the command does its
    // work and can deliver the press. If the command does not start, the attempt ends by its
    // timeout.
    g_spawn_command_line_async(command.c_str(), nullptr);
    PumpUntil([&] { return presses > 0; }, std::chrono::seconds(3));
  }
  // The handler writes to presses on this stack frame, so it has to go before the function
  // returns.
  g_signal_handler_disconnect(widget, handler);
  return presses > 0;
}

// Base of the window tests. SetUp makes no window: a test calls Open with its own settings and
// pages, then uses FForm and View(). A test that needs several windows calls TearDown itself
// between them, and GoogleTest calls it once more at the end, so closing has to work with no
// window left.
class MainFormTest : public TMainWindowTest {
protected:
  void SetUp() override {
    // GTEST_SKIP returns from this function alone. GoogleTest then leaves out the test body but
    // still runs TearDown.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    TApplication::SetTitle("Mainformtest");
    TWebContext::Shared();
  }
  void TearDown() override {
    // OnFind is static and so outlives the test, while handlers set by tests capture the fixture;
    // left in place, it would point to a destroyed object in the next test.
    TBrowserForm::OnFind = nullptr;
    CloseMainWindow();
  }
  // Settings are "Name=value" lines. The default page has both plain text and a text field with
  // the id f, which the selection tests use to tell the two apart.
  void Open(const std::vector<std::string>& settings,
            std::map<std::string, std::string> files = {{"index.html", Page("<p>Some text to select</p><input id=f>")}}) {
    CreateMainWindow(files, settings);
  }
};

TEST_F(MainFormTest, CaptionsTrayIconAndItsToggle) {
  // No session bus: the icon is the X11 tray's (the panel's kind is tested in tray_icon_test).
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
  // Both passes use the same title, so the caption checks hold with and without the tray icon, and
  // UseTrayIcon is the one difference between them.
  for (bool tray : {true, false}) {
    Open({"AppTitle=Tray Book", std::string("UseTrayIcon=") + (tray ? "1" : "0")});
    TTrayIcon& icon = FForm->TrayIcon();
    EXPECT_EQ(icon.Visible(), tray);
    EXPECT_EQ(icon.Hint(), "Tray Book");
    EXPECT_STREQ(gtk_window_get_title(FForm->Window()), "Tray Book");
    EXPECT_EQ(FForm->BrowserForm()->Caption(), "Tray Book");
    EXPECT_EQ(GlobalMainForm, FForm.get());
    EXPECT_TRUE(FForm->IsRuntime());

    FForm->Show();
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(FForm->Window())); }));
    if (tray) {
      // The icon's kind settles after the window is shown, while the main loop runs, so it is
      // awaited rather than read at once.
      ASSERT_TRUE(PumpUntil([&] { return icon.Kind() == TTrayIcon::TKind::XEmbed; }));
      GtkStatusIcon* status = icon.StatusIcon();
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      EXPECT_TRUE(gtk_status_icon_get_visible(status));
      // GTK returns a newly allocated copy of the tooltip here, which TGCharPtr frees.
      const TGCharPtr hint(gtk_status_icon_get_tooltip_text(status));
      // Compares pointers, not pixels: the tray and the window have to share one image object.
      EXPECT_EQ(gtk_status_icon_get_pixbuf(status), gtk_window_get_icon(FForm->Window()));
      G_GNUC_END_IGNORE_DEPRECATIONS
      EXPECT_STREQ(hint.get(), "Tray Book");
      // Emitting the signal stands in for a click on the tray. The two emissions check the full
      // round, with the form's own IsMinimized and the real GTK visibility agreeing after both.
      g_signal_emit_by_name(status, "activate");  // the first click hides the window
      EXPECT_TRUE(FForm->IsMinimized());
      EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(FForm->Window())));
      g_signal_emit_by_name(status, "activate");  // the second shows it again
      EXPECT_FALSE(FForm->IsMinimized());
      EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(FForm->Window())));
    } else {
      // An absence cannot be awaited, so the main loop gets a fixed time in which an unwanted icon
      // could still appear.
      PumpFor(300ms);
      EXPECT_EQ(icon.Kind(), TTrayIcon::TKind::None);
      EXPECT_EQ(icon.StatusIcon(), nullptr);
    }
    // Closes this pass's window so that the next Open starts without one; icon refers to the old
    // form and must not be used after this.
    TearDown();
  }
}

TEST_F(MainFormTest, TheWindowWearsThePublicationsIcon) {
  // A large SVG favicon is drawn at 256 pixels, not at its own size, and by the packer: the
  // window loads no SVG renderer for it.
  Open({}, {{"index.html", Page("<p>icon</p>")},
            {"favicon.svg",
             "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"512\" height=\"512\">"
             "<rect width=\"512\" height=\"512\" fill=\"#c00\"/></svg>"}});
  GdkPixbuf* icon = gtk_window_get_icon(FForm->Window());
  ASSERT_NE(nullptr, icon);
  // The same object, not an equal copy: the window uses the shared publication image.
  EXPECT_EQ(icon, PublicationIconPixbuf());
  EXPECT_EQ(256, gdk_pixbuf_get_width(icon));
  EXPECT_EQ(256, gdk_pixbuf_get_height(icon));
  // The red rectangle covers the whole picture, so the first pixel is as good as any other. The
  // short colour #c00 means #cc0000, hence 0xCC for red and 0 for green.
  const guchar* pixel = gdk_pixbuf_get_pixels(icon);
  EXPECT_EQ(0xCC, pixel[0]);
  EXPECT_EQ(0x00, pixel[1]);
  // The maps file lists the libraries loaded in the whole process, not just by this test. A use of
  // librsvg by an earlier test in the same run could therefore fail this check as well.
  EXPECT_EQ(std::string::npos, ReadFile("/proc/self/maps").find("librsvg"));
}

TEST_F(MainFormTest, AHugeTitleIsCutToItsStart) {
  // The start takes 5 bytes and each added piece 6 (two bytes for each é, one for t, one for the
  // space), so the loop stops at 5 + 10000 * 6 = 60005 bytes.
  std::string title = "Book ";
  while (title.size() < 60000) title += "\xC3\xA9t\xC3\xA9 ";  // two-byte characters: the cut must not split one
  Open({"AppTitle=" + title});
  const std::string shown = gtk_window_get_title(FForm->Window());
  // The upper bound is the limit on the title. The lower one leaves room for dropping an
  // incomplete character at the cut, but fails if much more is lost.
  EXPECT_LE(shown.size(), 4096u);
  EXPECT_GE(shown.size(), 4000u);
  // Zero means that the shown title is an exact beginning of the full one, so no ellipsis or other
  // mark may be added at the cut.
  EXPECT_EQ(title.compare(0, shown.size(), shown), 0);
  EXPECT_TRUE(g_utf8_validate(shown.data(), static_cast<gssize>(shown.size()), nullptr));
  FForm->Show();
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(FForm->Window())); }));
}

TEST_F(MainFormTest, IndexFileIsTvpFollowedDirectlyByIndexPage) {
  const struct {
    std::vector<std::string> Settings;
    const char* Url;
  } cases[] = {
      {{}, "tvp://site/index.html"},
      {{"IndexPage="}, "tvp://"},
  };
  for (const auto& c : cases) {
    // The window is not shown: the start address has to be known from the settings alone. With no
    // setting the index page is index.html; with an empty IndexPage nothing follows the scheme's
    // slashes.
    Open(c.Settings);
    EXPECT_EQ(FForm->IndexFile(), c.Url);
    TearDown();
  }
}

TEST_F(MainFormTest, PageTextIsNotSelectableAndNothingCanBeDropped) {
  Open({"AppTitle=Select"});
  FForm->Show();
  // The script needs the finished document; run sooner, it could find no text and pass the empty
  // selection check for the wrong reason.
  ASSERT_TRUE(PumpUntil([&] { return Loaded(View()); }));
  EXPECT_EQ(Eval(View(), "document.execCommand('selectAll'); window.getSelection().toString()"), "");
  // Text fields stay editable.
  EXPECT_EQ(Eval(View(), "const f = document.getElementById('f'); f.focus(); document.execCommand('insertText', false, 'abc'); f.value"),
            "abc");
  // A null target list means that the view accepts no type of dropped data.
  EXPECT_EQ(gtk_drag_dest_get_target_list(GTK_WIDGET(View())), nullptr);
}

TEST_F(MainFormTest, WithAppSelectTextReadersSelectAndCopyPageText) {
  Open({"AppTitle=Select", "AppSelectText=1"});
  FForm->Show();
  ASSERT_TRUE(PumpUntil([&] { return Loaded(View()); }));
  // The same script as in the test above, where it has to give an empty string; AppSelectText=1 is
  // what makes the difference.
  const std::string selected = Eval(View(), "document.execCommand('selectAll'); window.getSelection().toString()");
  // Without this check, an empty selection and an empty clipboard would compare equal at the end.
  EXPECT_NE(selected, "");
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // A known marker goes in first, because the copy command finishes later. The wait below ends
  // when the marker is gone, so text left by another test cannot pass for the copied text.
  gtk_clipboard_set_text(clipboard, "before", -1);
  webkit_web_view_execute_editing_command(View(), WEBKIT_EDITING_COMMAND_COPY);
  std::string copied;
  EXPECT_TRUE(PumpUntil([&] {
    // Returns an allocated string, or null when the clipboard holds no text. Null becomes an empty
    // string, which ends the wait and then fails the comparison with the selection.
    TGCharPtr text(gtk_clipboard_wait_for_text(clipboard));
    copied = text ? text.get() : "";
    return copied != "before";
  }));
  EXPECT_EQ(copied, selected);
}

TEST_F(MainFormTest, RightClickShowsNoContextMenu) {
  Open({"AppTitle=Menu"});
  FForm->Show();
  ASSERT_TRUE(PumpUntil([&] { return Loaded(View()); }));
  PumpFor(300ms);
  // Proves that the press arrived. Otherwise the missing menu below could just mean a missed
  // click.
  ASSERT_TRUE(RightClickAt(GTK_WIDGET(View())));
  // The engine takes its time to answer a press with a menu, so the check waits well past the
  // click.
  PumpFor(1500ms);
  EXPECT_FALSE(MenuShown());
  // The next click goes to a place on the screen, so this window must not lie over the plain one.
  gtk_widget_hide(GTK_WIDGET(FForm->Window()));

  // The same click on a plain web view does show the engine's menu: the check can see one.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
  GtkWidget* plain = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), plain);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(plain), "<p>plain text</p>", nullptr);
  gtk_widget_show_all(window);
  ASSERT_TRUE(PumpUntil([&] { return Loaded(WEBKIT_WEB_VIEW(plain)); }));
  PumpFor(300ms);
  ASSERT_TRUE(RightClickAt(plain));
  EXPECT_TRUE(PumpUntil([] { return MenuShown(); }, 10000ms));
  // GTK holds a reference to a toplevel window until it is destroyed; this also removes the view
  // inside it and its open menu from later tests.
  gtk_widget_destroy(window);
}

TEST_F(MainFormTest, ClosingTheWindowRunsFormCloseAndFreesTheBrowser) {
  Open({"AppTitle=Close"});
  bool closed = false;
  // Set before Close, since the notice comes later from the main loop. The flag is a local
  // variable, so the test waits for the call before it ends.
  FForm->OnClosed = [&] { closed = true; };
  FForm->Show();
  ASSERT_TRUE(PumpUntil([&] { return Loaded(View()); }));
  FForm->Close();
  EXPECT_FALSE(closed);  // never inside the caller's event
  ASSERT_TRUE(PumpUntil([&] { return closed; }));
  // After closing, the form object still exists and can be asked, but its browser is gone: code
  // that runs after OnClosed has to expect a null browser.
  EXPECT_EQ(FForm->BrowserForm(), nullptr);
  EXPECT_TRUE(FForm->IsClosed());
}

// A host window of its own, as the authoring side would be: it takes over links to .zip files.
class TTestHost : public TGlobalMainForm {
public:
  TTestHost() {
    FWindow = TGObjectPtr<GtkWidget>::Ref(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(Window(), "Host");
    gtk_window_set_default_size(Window(), 500, 400);
  }
  // Dropping a reference would not close the window, because GTK keeps its own for a toplevel; it
  // has to be destroyed explicitly.
  ~TTestHost() override { gtk_widget_destroy(FWindow.Get()); }
  bool IsRuntime() override { return true; }
  bool OpenFile(const std::string&) override { return false; }
  bool PlayWavSound(const std::string&, bool) override { return false; }
  bool StopWavSound() override { return false; }
  // Records the address before deciding, so cancelled navigations are in Urls too. True for .zip
  // cancels the navigation; false lets pages and frames load.
  bool HandleDownloableFiles(const std::string& url) override {
    Urls.push_back(url);
    return url.ends_with(".zip");
  }
  void Close() override {}
  std::vector<std::string> Urls;
};

TEST(BrowserFormTest, EveryNavigationOfEveryFrameAsksTheHostAndTrueCancelsIt) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  TWebContext::Shared();
  const std::map<std::string, std::string> pages = {
      {"//site/index.html", Page("<iframe src='frame.html'></iframe><a id=z href='file.zip'>zip</a>")},
      {"//site/frame.html", Page("frame")},
  };
  TInternetProtocol protocol;
  protocol.SetProtocol("tvp");
  protocol.OnRequestStream = [&](TInternetProtocol&, const std::string& request, std::unique_ptr<TServedContent>& stream) {
    const auto page = pages.find(request);
    // Leaving stream empty says that there is no such content.
    if (page == pages.end()) return;
    stream = std::make_unique<TServedContent>();
    stream->Bytes.Write(page->second);
  };
  protocol.SetActive(true);

  TTestHost host;
  // Set before the browser is made, because the browser takes its caption from this host. The
  // inner block destroys the browser while the host and this pointer are still valid.
  GlobalMainForm = &host;
  {
    TBrowserForm browser(GTK_CONTAINER(host.Window()), nullptr);
    EXPECT_EQ(browser.Caption(), "Host");
    gtk_widget_show(GTK_WIDGET(host.Window()));
    browser.Navigate("tvp://site/index.html");
    ASSERT_TRUE(PumpUntil([&] { return Loaded(browser.WebBrowser); }));
    // The trailing 1 gives the script a plain result, as click() returns undefined.
    Eval(browser.WebBrowser, "document.getElementById('z').click(); 1");
    // Waits for at least three questions, then a little longer, so that the exact comparison below
    // would also catch a repeated one.
    ASSERT_TRUE(PumpUntil([&] { return host.Urls.size() >= 3; }));
    PumpFor(500ms);
    // The main page's address is unchanged, so the click on the .zip link did not replace the
    // page.
    EXPECT_STREQ(webkit_web_view_get_uri(browser.WebBrowser), "tvp://site/index.html");
    EXPECT_EQ(host.Urls, (std::vector<std::string>{"tvp://site/index.html", "tvp://site/frame.html",
                                                   "tvp://site/file.zip"}));
  }
  GlobalMainForm = nullptr;
}

TEST(BrowserFormTest, ScriptDialogsAnswerThePageAndCarryTheCaption) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  TTestHost host;
  GlobalMainForm = &host;
  {
    TBrowserForm browser(GTK_CONTAINER(host.Window()), nullptr);
    gtk_widget_show(GTK_WIDGET(host.Window()));
    webkit_web_view_load_html(browser.WebBrowser, "<p>dialogs</p>", "tvp://site/");
    ASSERT_TRUE(PumpUntil([&] { return Loaded(browser.WebBrowser); }));
    // The expected values are text because String() wraps each call: alert gives "undefined", a
    // cancelled confirm "false" and a cancelled prompt "null", while an accepted prompt returns
    // its default text.
    const struct {
      const char* Script;
      int Response;
      const char* Result;
    } cases[] = {
        {"alert('a')", GTK_RESPONSE_OK, "undefined"},
        {"confirm('c')", GTK_RESPONSE_OK, "true"},
        {"confirm('c')", GTK_RESPONSE_CANCEL, "false"},
        {"prompt('p', 'given')", GTK_RESPONSE_OK, "given"},
        {"prompt('p', 'given')", GTK_RESPONSE_CANCEL, "null"},
    };
    for (const auto& c : cases) {
      // Made before the script runs, because the script stands still until its dialog is answered.
      // A new one for each case lets Seen count that case's dialogs alone.
      TDialogAnswerer answerer(c.Response);
      EXPECT_EQ(Eval(browser.WebBrowser, std::string("String(") + c.Script + ")"), c.Result) << c.Script;
      ASSERT_EQ(answerer.Seen.size(), 1u) << c.Script;
      EXPECT_EQ(answerer.Seen[0].Title, "Host") << c.Script;
    }
  }
  GlobalMainForm = nullptr;
}

// --- Keyboard shortcuts of the browser windows -----------------------------------------------

// What the shortcuts can change.
struct TBrowserState {
  std::string Uri;
  double Zoom = 1.0;
  int Finds = 0;
  std::size_t Popups = 0;
  int KeyDowns = 0;  // calls of the OnKeyDown hook
  // Zoom is compared with a small tolerance, since steps of 1.1 up and down are rounded: 1.1 * 1.1
  // / 1.1 need not be exactly 1.1.
  bool operator==(const TBrowserState& o) const {
    return Uri == o.Uri && std::abs(Zoom - o.Zoom) < 1e-9 && Finds == o.Finds && Popups == o.Popups &&
           KeyDowns == o.KeyDowns;
  }
};
// Lets a failed comparison print the state in readable form; the key test also prints it itself
// when a wait runs out.
std::ostream& operator<<(std::ostream& out, const TBrowserState& s) {
  return out << s.Uri << " zoom " << s.Zoom << " finds " << s.Finds << " popups " << s.Popups
             << " key-downs " << s.KeyDowns;
}

// Adds a shown window with two pages, keyboard focus in the page, and a counter on the key hook,
// so that a test can compare the whole state after a key.
class BrowserShortcutTest : public MainFormTest {
protected:
  void SetUp() override {
    MainFormTest::SetUp();
    // A skip in the base SetUp returns from the base function alone; without this line the window
    // would be opened with no display.
    if (IsSkipped()) return;
    Open({"AppTitle=Keys"}, {{"index.html", Page("one", "one")}, {"two.html", Page("two", "two")}});
    FForm->Show();
    ASSERT_TRUE(PumpUntil([&] { return Loaded(View()); }));
    gtk_widget_grab_focus(GTK_WIDGET(View()));
    auto& hook = FForm->BrowserForm()->OnKeyDown;
    // Wraps the hook the window already has instead of replacing it: the old one is copied into
    // inner before the assignment, counted around and still called. An empty old hook counts as
    // "not handled".
    hook = [this, inner = hook](const GdkEventKey& key) { ++FKeyDowns; return inner && inner(key); };
  }
  TBrowserState State() const {
    const char* uri = webkit_web_view_get_uri(View());
    return {uri ? uri : "", webkit_web_view_get_zoom_level(View()), FFinds, TBrowserForm::Popups().size(),
            FKeyDowns};
  }
  int FFinds = 0;
  int FKeyDowns = 0;
};

TEST_F(BrowserShortcutTest, KeysGoBackAndForwardZoomFindAndCtrlYDoesNothing) {
  const std::string one = "tvp://site/index.html", two = "tvp://site/two.html";
  TBrowserForm::OnFind = [&](TBrowserForm& form) {
    EXPECT_EQ(&form, FForm->BrowserForm());
    ++FFinds;
  };
  // Gives the history a second entry, so that Alt+Left has a page to return to and Alt+Right one
  // to go forward to.
  FForm->BrowserForm()->Navigate(two);
  // The first page may still count as loaded just after Navigate, so the address has to match as
  // well.
  ASSERT_TRUE(PumpUntil([&] { return Loaded(View()) && State().Uri == two; }));

  constexpr auto ctrl = GDK_CONTROL_MASK, alt = GDK_MOD1_MASK;
  // The cases build on each other and must keep their order: After is the state following all keys
  // so far. The zoom goes 1.0, 1.1, 1.21, 1.1, 1.0, 1.1 and then stays. KeyDowns is left at 0 here
  // and filled in by the loop.
  const struct {
    const char* Name;
    guint Key;
    int Mods;
    TBrowserState After;
  } cases[] = {
      {"Alt+Left", GDK_KEY_Left, alt, {one, 1.0, 0, 0}},
      {"Alt+Right", GDK_KEY_Right, alt, {two, 1.0, 0, 0}},
      // Ctrl+plus as a keyboard sends it: plus is a shifted key.
      {"Ctrl+plus", GDK_KEY_plus, ctrl | GDK_SHIFT_MASK, {two, 1.1, 0, 0}},
      {"Ctrl+keypad plus", GDK_KEY_KP_Add, ctrl, {two, 1.1 * 1.1, 0, 0}},
      {"Ctrl+minus", GDK_KEY_minus, ctrl, {two, 1.1, 0, 0}},
      {"Ctrl+0", GDK_KEY_0, ctrl, {two, 1.0, 0, 0}},
      {"Ctrl+=", GDK_KEY_equal, ctrl, {two, 1.1, 0, 0}},
      {"Ctrl+Y", GDK_KEY_y, ctrl, {two, 1.1, 0, 0}},
      {"Ctrl+F", GDK_KEY_f, ctrl, {two, 1.1, 1, 0}},
      // Caps Lock is no modifier of a shortcut.
      {"Ctrl+F with Caps Lock", GDK_KEY_F, ctrl | GDK_LOCK_MASK, {two, 1.1, 2, 0}},
      // No shortcut: the key goes on to the page, which leaves it to the window.
      {"Escape", GDK_KEY_Escape, 0, {two, 1.1, 2, 0}},
  };
  int presses = 0;
  for (const auto& c : cases) {
    SendKey(GTK_WIDGET(View()), c.Key, static_cast<GdkModifierType>(c.Mods));
    TBrowserState after = c.After;
    after.KeyDowns = ++presses;  // every press reaches the hook once
    // For keys that change nothing else, such as Ctrl+Y, the key-down count is what shows that the
    // press has arrived; after the eleventh case it has to be 11.
    EXPECT_TRUE(PumpUntil([&] { return Loaded(View()) && State() == after; }, 10s)) << c.Name << ": " << State();
    PumpFor(300ms);  // and nothing more follows
    EXPECT_EQ(State(), after) << c.Name;
  }
}

TEST_F(BrowserShortcutTest, CtrlPOpensThePrintDialogOverTheWindow) {
  {
    // Must be in place before the key is sent, since the dialog needs an answer to go away. Cancel
    // means that nothing is printed.
    TDialogAnswerer closer(GTK_RESPONSE_CANCEL, "GtkPrintUnixDialog", 100ms);
    SendKey(GTK_WIDGET(View()), GDK_KEY_p, GDK_CONTROL_MASK);  // after the page's turn
    ASSERT_TRUE(PumpUntil([&] { return closer.Seen.size() == 1; }));
    PumpFor(300ms);
    ASSERT_EQ(closer.Seen.size(), 1u);
    EXPECT_EQ(closer.Seen[0].Parent, FForm->Window());
  }
  // Printing leaves the page, zoom, finds and popups as they were; the one key-down is Ctrl+P
  // itself.
  EXPECT_EQ(State(), (TBrowserState{"tvp://site/index.html", 1.0, 0, 0, 1}));
}

TEST_F(BrowserShortcutTest, AnExceptionInAKeyHandlerIsShownAndTheWindowGoesOn) {
  TBrowserForm::OnFind = [](TBrowserForm&) { throw std::runtime_error("The find dialog is broken"); };
  TDialogAnswerer answerer;
  SendKey(GTK_WIDGET(View()), GDK_KEY_f, GDK_CONTROL_MASK);  // the page's turn first, then the handler's
  ASSERT_TRUE(PumpUntil([&] { return answerer.Seen.size() == 1; }));
  // The error box carries the application's title from the fixture, not "Keys", the title of this
  // window.
  EXPECT_EQ(answerer.Seen[0].Title, "Mainformtest");
  EXPECT_EQ(answerer.Seen[0].Type, GTK_MESSAGE_ERROR);
  EXPECT_EQ(answerer.Seen[0].Text, "The find dialog is broken");
  // The window and its page go on working, and the one key press showed one box.
  SendKey(GTK_WIDGET(View()), GDK_KEY_minus, GDK_CONTROL_MASK);
  // One step out from 1.0 is a division by 1.1, about 0.909.
  EXPECT_TRUE(PumpUntil([&] { return std::abs(webkit_web_view_get_zoom_level(View()) - 1.0 / 1.1) < 1e-9; }));
  EXPECT_EQ(Eval(View(), "document.title"), "one");
  PumpFor(300ms);
  EXPECT_EQ(answerer.Seen.size(), 1u);
  // Ctrl+F and Ctrl+minus: the press whose handler threw was counted too, and the hook still works
  // after it.
  EXPECT_EQ(FKeyDowns, 2);
}

// --- The password prompt -------------------------------------------------------------------

class RestrictedFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
  // Shows the prompt; after 300 ms runs action, and after timeout closes it as the user would
  // (or sooner: as soon as closeWhen() holds after the action).
  int Run(TRestrictedForm& form, std::function<void()> action, guint timeoutMs = 3000,
          std::function<bool()> closeWhen = {}) {
    // GLib timers take plain functions without captures, so what they need travels through a
    // pointer to this struct.
    struct TCtx {
      TRestrictedForm* Form;
      std::function<void()> Action;
      std::function<bool()> CloseWhen;
      // Ids of the pending timers, with 0 for one that is done or was not started. A callback
      // clears its own id before it removes itself, so the cleanup below does not remove a source
      // twice.
      guint Actor = 0, Closer = 0, Watcher = 0;
    } ctx{&form, std::move(action), std::move(closeWhen)};
    // The timers point into this frame: whichever has not fired when the prompt closes goes.
    ctx.Actor = g_timeout_add(
        300, +[](gpointer p) -> gboolean {
          auto* c = static_cast<TCtx*>(p);
          c->Actor = 0;
          c->Action();
          return G_SOURCE_REMOVE;
        },
        &ctx);
    ctx.Closer = g_timeout_add(
        timeoutMs, +[](gpointer p) -> gboolean {
          auto* c = static_cast<TCtx*>(p);
          c->Closer = 0;
          // Asks for a close as the title bar's button does, so the prompt may refuse it. It also
          // keeps a prompt that accepts nothing from hanging the test.
          gtk_window_close(c->Form->Form());
          return G_SOURCE_REMOVE;
        },
        &ctx);
    if (ctx.CloseWhen) {
      ctx.Watcher = g_timeout_add(
          10, +[](gpointer p) -> gboolean {
            auto* c = static_cast<TCtx*>(p);
            // Waits until the action has run, because a condition such as "not checking" already
            // holds before any text is entered and would close the prompt too soon.
            if (c->Actor || !c->CloseWhen()) return G_SOURCE_CONTINUE;
            c->Watcher = 0;
            gtk_window_close(c->Form->Form());
            return G_SOURCE_REMOVE;
          },
          &ctx);
    }
    // Runs a main loop of its own until the prompt has an answer; the timers above fire inside it.
    const int response = form.ShowModal();
    for (guint source : {ctx.Actor, ctx.Closer, ctx.Watcher})
      if (source) g_source_remove(source);
    return response;
  }
  static void Paste(TRestrictedForm& form, const char* text) {
    // Takes the same way as a reader's paste, through the clipboard and the entry's own paste
    // signal, rather than setting the text directly.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text, -1);
    gtk_widget_grab_focus(GTK_WIDGET(form.InputEdit()));
    g_signal_emit_by_name(form.InputEdit(), "paste-clipboard");
  }
};

TEST_F(RestrictedFormTest, PastedPasswordClosesThePromptByItself) {
  TRestrictedForm form;
  form.SetInput(TAccessPassword("Open Sesame"));
  form.SetCaption("My Book");
  EXPECT_STREQ(gtk_window_get_title(form.Form()), "My Book");
  EXPECT_FALSE(gtk_entry_get_visibility(form.InputEdit()));  // masked
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(form, [&] { Paste(form, "Open Sesame"); }), GTK_RESPONSE_OK);
  // The text goes in at 300 ms and the forced close would come at 3000 ms, so an end before 2500
  // ms has to be the prompt's own.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);  // closed by itself, not by the timeout
}

TEST_F(RestrictedFormTest, WrongCaseIsRefusedAndClosingCancels) {
  TRestrictedForm form;
  form.SetInput(TAccessPassword("Open Sesame"));
  form.SetCaption("");
  EXPECT_STREQ(gtk_window_get_title(form.Form()), "");
  // Closed right after the text is checked: a close after an acceptance would be ignored
  // (TheCloseBoxIsIgnoredOnceThePasswordIsIn), so one shows here as GTK_RESPONSE_OK.
  EXPECT_EQ(Run(
                form, [&] { Paste(form, "open sesame"); }, 3000, [&] { return !form.Checking(); }),
            GTK_RESPONSE_DELETE_EVENT);
}

TEST_F(RestrictedFormTest, HashedPasswordsAreCheckedOnTheLatestTextWhileTyping) {
  // The packer's real cost: each check takes a key derivation on a worker thread.
  const struct {
    const char* Name;
    std::string Setting;
  } kinds[] = {
      {"hash", TAccessPassword::Hash("Open Sesame")},
      {"key check", TAccessPassword::NewKey("Open Sesame").Setting},
  };
  for (const auto& kind : kinds) {
    TRestrictedForm form;
    form.SetInput(TAccessPassword(kind.Setting));
    // Typed a character every 20 ms, faster than one check: only the last text can open it.
    const std::string typed = "Open Sesame";
    EXPECT_EQ(Run(
                  form, [&] {
                    for (std::size_t n = 1; n <= typed.size(); ++n) {
                      // On the heap, because the action returns before the timers fire; each
                      // callback takes ownership and frees its step. The eleven texts go in 20 to
                      // 220 ms after the action, and only the last is the password.
                      auto* step = new std::pair<TRestrictedForm*, std::string>(&form, typed.substr(0, n));
                      g_timeout_add(
                          static_cast<guint>(20 * n), +[](gpointer p) -> gboolean {
                            std::unique_ptr<std::pair<TRestrictedForm*, std::string>> s(static_cast<std::pair<TRestrictedForm*, std::string>*>(p));
                            gtk_entry_set_text(s->first->InputEdit(), s->second.c_str());
                            return G_SOURCE_REMOVE;
                          },
                          step);
                    }
                  },
                  6000),
              GTK_RESPONSE_OK)
        << kind.Name;
    // Both kinds open the prompt, but a key may come out only where the setting says that it
    // protects the content.
    EXPECT_EQ(form.Key().IsSet(), TAccessPassword(kind.Setting).Protects()) << kind.Name;

    // A wrong text: closed once its check has ended (the right text above ended the same
    // check with the prompt's own close; a close after that is ignored, so an acceptance shows).
    TRestrictedForm wrong;
    wrong.SetInput(TAccessPassword(kind.Setting));
    EXPECT_EQ(Run(
                  wrong, [&] { Paste(wrong, "open sesame"); }, 6000, [&] { return !wrong.Checking(); }),
              GTK_RESPONSE_DELETE_EVENT)
        << kind.Name;
    EXPECT_FALSE(wrong.Key().IsSet());
  }
}

TEST_F(RestrictedFormTest, TheCloseBoxIsIgnoredOnceThePasswordIsIn) {
  TRestrictedForm form;
  form.SetInput(TAccessPassword("k"));
  // The close arrives 100 ms after the right text, inside the half second of waiting.
  EXPECT_EQ(Run(form, [&] {
              // The right text goes in at 300 ms and the close follows at about 400 ms. OK instead
              // of GTK_RESPONSE_DELETE_EVENT shows that the late close did not undo the
              // acceptance.
              gtk_entry_set_text(form.InputEdit(), "k");
              g_timeout_add(
                  100, +[](gpointer f) -> gboolean {
                    gtk_window_close(static_cast<TRestrictedForm*>(f)->Form());
                    return G_SOURCE_REMOVE;
                  },
                  &form);
            }),
            GTK_RESPONSE_OK);
}

// --- The application object ------------------------------------------------------------------

TEST(ApplicationTest, TitleFromTheExecutableName) {
  // The title is the file name up to its first dot, with the first character kept and the rest in
  // lower case: "MYBOOK" gives "Mybook", but "my" and "a" stay small. Dots in folder names do not
  // count, a name that starts with a dot gives an empty title, and É shows that letters outside
  // ASCII work.
  const struct {
    const char* Path;
    const char* Title;
  } cases[] = {
      {"/opt/books/MyBook.exe", "Mybook"},
      {"MYBOOK", "Mybook"},
      {"/x/my.book.bin", "my"},
      {"/dir.with.dots/Book", "Book"},
      {"/x/ÉCOLE.bin", "École"},
      {"/x/.hidden", ""},
      {"/x/a", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(TApplication::TitleFromExeName(c.Path), c.Title) << c.Path;
}

TEST(ApplicationTest, AnExceptionInAHandlerIsShownAndTheProgramGoesOn) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  TApplication::SetTitle("Guarded");
  TDialogAnswerer answerer;
  // Guard returns once the box is answered, so the answerer has to exist first, and both boxes can
  // be counted below without running the main loop.
  TApplication::Guard([] { throw std::runtime_error("boom"); });
  // The first argument is the result to return after an exception. The thrown int has no message,
  // which leads to the general text checked below.
  EXPECT_EQ(TApplication::Guard(7, []() -> int { throw 1; }), 7);
  ASSERT_EQ(answerer.Seen.size(), 2u);
  for (const auto& box : answerer.Seen) {
    EXPECT_EQ(box.Title, "Guarded");
    EXPECT_EQ(box.Type, GTK_MESSAGE_ERROR);
  }
  EXPECT_EQ(answerer.Seen[0].Text, "boom");
  EXPECT_EQ(answerer.Seen[1].Text, "An unexpected error has occurred.");
}

TEST(ApplicationTest, ConnectedMethodsTakeTheSignalsArgumentsAndNoExceptionGetsOut) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  TApplication::SetTitle("Guarded");
  // The two methods take the event by reference and by pointer, and both return bool, so the test
  // covers how Connect adapts arguments and results to the C signal.
  struct THandlers {
    guint Key = 0;
    bool Throw = false;
    bool KeyPress(const GdkEventKey& key) {
      if (Throw) throw std::runtime_error("key");
      Key = key.keyval;
      return key.keyval == GDK_KEY_a;
    }
    bool CloseBox(GdkEvent*) { throw std::runtime_error("close"); }
  } handlers;
  const auto window = TGObjectPtr<GtkWidget>::Ref(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  Connect<&THandlers::KeyPress>(window.Get(), "key-press-event", &handlers);
  // TRUE is the result to use when the method throws. For delete-event it keeps the window open,
  // where FALSE would let GTK destroy it.
  Connect<&THandlers::CloseBox, TRUE>(window.Get(), "delete-event", &handlers);
  const auto press = [&](guint keyval) {
    GdkEventKey key{};
    key.type = GDK_KEY_PRESS;
    key.keyval = keyval;
    // Starts at 7, neither TRUE nor FALSE, so a result that was not written would show.
    gboolean handled = 7;
    g_signal_emit_by_name(window.Get(), "key-press-event", &key, &handled);
    return handled;
  };

  TDialogAnswerer answerer;
  EXPECT_EQ(TRUE, press(GDK_KEY_a)) << "true arrives as TRUE";
  EXPECT_EQ(GDK_KEY_a, handlers.Key);
  EXPECT_EQ(FALSE, press(GDK_KEY_b));
  EXPECT_EQ(GDK_KEY_b, handlers.Key);
  handlers.Throw = true;
  EXPECT_EQ(FALSE, press(GDK_KEY_a)) << "a zero result after an exception";
  GdkEvent close{};
  close.type = GDK_DELETE;
  // Starts at FALSE, so the TRUE expected below has to come from the fallback.
  gboolean kept = FALSE;
  g_signal_emit_by_name(window.Get(), "delete-event", &close, &kept);
  EXPECT_EQ(TRUE, kept) << "the fallback named at the connection";
  ASSERT_EQ(answerer.Seen.size(), 2u);
  EXPECT_EQ(answerer.Seen[0].Text, "key");
  EXPECT_EQ(answerer.Seen[1].Text, "close");
  // The handlers are a local object, so their connections go before the window is destroyed and
  // can send no more signals to them.
  g_signal_handlers_disconnect_by_data(window.Get(), &handlers);
  gtk_widget_destroy(window.Get());
}

}  // namespace
}  // namespace tolvane
