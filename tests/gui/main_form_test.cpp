// The main window, the password prompt and the browser windows inside the test process, on the
// real GTK and WebKitGTK under Xvfb, over publications packed by the real packer.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "Runtime/Core/ExeHtmlSite.h"
#include "Runtime/Ui/MainForm.h"
#include "Runtime/Ui/RestrictedForm.h"
#include "Shared/Ui/Application.h"
#include "Shared/Ui/BrowserForm.h"
#include "Shared/Ui/GObjectPtr.h"
#include "Shared/Ui/GlobalMainForm.h"
#include "Shared/Ui/ProtocolHandler.h"
#include "MainLoopSupport.h"
#include "ShellTestSupport.h"

namespace tolvane {
namespace {

using namespace testing;

bool Loaded(WebKitWebView* view) {
  return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view) &&
         webkit_web_view_get_estimated_load_progress(view) >= 1.0;
}


// A visible context menu anywhere in the process.
bool MenuShown() {
  GList* windows = gtk_window_list_toplevels();
  bool shown = false;
  for (GList* w = windows; w; w = w->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w->data));
    if (gtk_widget_get_visible(GTK_WIDGET(w->data)) && child && GTK_IS_MENU(child)) shown = true;
  }
  g_list_free(windows);
  return shown;
}

void RightClickAt(GtkWidget* widget) {
  GdkWindow* window = gtk_widget_get_window(widget);
  int x = 0, y = 0;
  gdk_window_get_origin(window, &x, &y);
  const std::string command = "xdotool mousemove " + std::to_string(x + 60) + " " + std::to_string(y + 60) + " click 3";
  g_spawn_command_line_async(command.c_str(), nullptr);
}

class MainFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    TApplication::SetTitle("Mainformtest");
    TProtocolHandler::Install();
  }
  void TearDown() override {
    FForm.reset();
    TBrowserForm::FreePopups();
    ExeHtmlSite = nullptr;
    FSite.reset();
  }
  void Open(const std::vector<std::string>& settings,
            std::map<std::string, std::string> files = {{"index.html", Page("<p>Some text to select</p><input id=f>")}}) {
    FPublication = std::make_unique<TPublication>(files, settings);
    TExeHtmlSite::TOpenStatus status;
    std::string error;
    FSite = TExeHtmlSite::Open(FPublication->Path.string(), status, error);
    ASSERT_EQ(status, TExeHtmlSite::TOpenStatus::Ok) << error;
    ExeHtmlSite = FSite.get();
    FForm = TMainForm::Create();
    ASSERT_TRUE(FForm);
  }
  WebKitWebView* View() const { return FForm->BrowserForm()->WebBrowser; }

  std::unique_ptr<TPublication> FPublication;
  std::unique_ptr<TExeHtmlSite> FSite;
  std::unique_ptr<TMainForm> FForm;
};

TEST_F(MainFormTest, CaptionsTrayIconAndItsToggle) {
  for (bool tray : {true, false}) {
    Open({"AppTitle=Tray Book", std::string("UseTrayIcon=") + (tray ? "1" : "0")});
    GtkStatusIcon* icon = FForm->TrayIcon();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    EXPECT_EQ(gtk_status_icon_get_visible(icon), tray);
    const TGCharPtr hint(gtk_status_icon_get_tooltip_text(icon));
    G_GNUC_END_IGNORE_DEPRECATIONS
    EXPECT_STREQ(hint.get(), "Tray Book");
    EXPECT_STREQ(gtk_window_get_title(FForm->Window()), "Tray Book");
    EXPECT_EQ(FForm->BrowserForm()->Caption(), "Tray Book");
    EXPECT_EQ(GlobalMainForm, FForm.get());
    EXPECT_TRUE(FForm->IsRuntime());

    FForm->Show();
    ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(FForm->Window())); }));
    if (tray) {
      g_signal_emit_by_name(icon, "activate");  // the first click hides the window
      EXPECT_TRUE(FForm->IsMinimized());
      EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(FForm->Window())));
      g_signal_emit_by_name(icon, "activate");  // the second shows it again
      EXPECT_FALSE(FForm->IsMinimized());
      EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(FForm->Window())));
    }
    TearDown();
  }
}

TEST_F(MainFormTest, IndexFileIsTvpFollowedDirectlyByIndexPage) {
  const struct { std::vector<std::string> Settings; const char* Url; } cases[] = {
      {{}, "tvp://site/index.html"},
      {{"IndexPage="}, "tvp://"},
  };
  for (const auto& c : cases) {
    Open(c.Settings);
    EXPECT_EQ(FForm->IndexFile(), c.Url);
    TearDown();
  }
}

TEST_F(MainFormTest, PageTextIsNotSelectableAndNothingCanBeDropped) {
  Open({"AppTitle=Select"});
  FForm->Show();
  ASSERT_TRUE(PumpUntil([&] { return Loaded(View()); }));
  EXPECT_EQ(Eval(View(), "document.execCommand('selectAll'); window.getSelection().toString()"), "");
  // Text fields stay editable.
  EXPECT_EQ(Eval(View(), "const f = document.getElementById('f'); f.focus(); document.execCommand('insertText', false, 'abc'); f.value"),
            "abc");
  EXPECT_EQ(gtk_drag_dest_get_target_list(GTK_WIDGET(View())), nullptr);
}

TEST_F(MainFormTest, RightClickShowsNoContextMenu) {
  Open({"AppTitle=Menu"});
  FForm->Show();
  ASSERT_TRUE(PumpUntil([&] { return Loaded(View()); }));
  PumpFor(300ms);
  RightClickAt(GTK_WIDGET(View()));
  PumpFor(1500ms);
  EXPECT_FALSE(MenuShown());

  // The same click on a plain web view does show the engine's menu: the check can see one.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
  GtkWidget* plain = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), plain);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(plain), "<p>plain text</p>", nullptr);
  gtk_widget_show_all(window);
  ASSERT_TRUE(PumpUntil([&] { return Loaded(WEBKIT_WEB_VIEW(plain)); }));
  PumpFor(300ms);
  RightClickAt(plain);
  EXPECT_TRUE(PumpUntil([] { return MenuShown(); }, 5000ms));
  gtk_widget_destroy(window);
}

TEST_F(MainFormTest, ClosingTheWindowRunsFormCloseAndFreesTheBrowser) {
  Open({"AppTitle=Close"});
  bool closed = false;
  FForm->OnClosed = [&] { closed = true; };
  FForm->Show();
  ASSERT_TRUE(PumpUntil([&] { return Loaded(View()); }));
  FForm->Close();
  EXPECT_FALSE(closed);  // never inside the caller's event
  ASSERT_TRUE(PumpUntil([&] { return closed; }));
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
  ~TTestHost() override { gtk_widget_destroy(FWindow.Get()); }
  bool IsRuntime() override { return true; }
  bool OpenFile(const std::string&) override { return false; }
  bool PlayWavSound(const std::string&, bool) override { return false; }
  bool HandleDownloableFiles(const std::string& url) override {
    Urls.push_back(url);
    return url.ends_with(".zip");
  }
  void Close() override {}
  std::vector<std::string> Urls;
};

TEST(BrowserFormTest, EveryNavigationOfEveryFrameAsksTheHostAndTrueCancelsIt) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  TProtocolHandler::Install();
  const std::map<std::string, std::string> pages = {
      {"//site/index.html", Page("<iframe src='frame.html'></iframe><a id=z href='file.zip'>zip</a>")},
      {"//site/frame.html", Page("frame")},
  };
  TInternetProtocol protocol;
  protocol.SetProtocol("tvp");
  protocol.OnRequestStream = [&](TInternetProtocol&, const std::string& request, std::unique_ptr<TMemoryStream>& stream) {
    const auto page = pages.find(request);
    if (page == pages.end()) return;
    stream = std::make_unique<TMemoryStream>();
    stream->Write(page->second);
  };
  protocol.SetActive(true);

  TTestHost host;
  GlobalMainForm = &host;
  {
    TBrowserForm browser(GTK_CONTAINER(host.Window()), nullptr);
    EXPECT_EQ(browser.Caption(), "Host");
    gtk_widget_show(GTK_WIDGET(host.Window()));
    browser.Navigate("tvp://site/index.html");
    ASSERT_TRUE(PumpUntil([&] { return Loaded(browser.WebBrowser); }));
    Eval(browser.WebBrowser, "document.getElementById('z').click(); 1");
    ASSERT_TRUE(PumpUntil([&] { return host.Urls.size() >= 3; }));
    PumpFor(500ms);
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
    const struct { const char* Script; int Response; const char* Result; } cases[] = {
        {"alert('a')", GTK_RESPONSE_OK, "undefined"},
        {"confirm('c')", GTK_RESPONSE_OK, "true"},
        {"confirm('c')", GTK_RESPONSE_CANCEL, "false"},
        {"prompt('p', 'given')", GTK_RESPONSE_OK, "given"},
        {"prompt('p', 'given')", GTK_RESPONSE_CANCEL, "null"},
    };
    for (const auto& c : cases) {
      struct TAnswer { int Response; std::string Title; } answer{c.Response, ""};
      const guint answerer = g_timeout_add(50, +[](gpointer a) -> gboolean {
        auto* ans = static_cast<TAnswer*>(a);
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next) {
          if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
            ans->Title = gtk_window_get_title(GTK_WINDOW(w->data));
            gtk_dialog_response(GTK_DIALOG(w->data), ans->Response);
          }
        }
        g_list_free(windows);
        return G_SOURCE_CONTINUE;
      }, &answer);
      EXPECT_EQ(Eval(browser.WebBrowser, std::string("String(") + c.Script + ")"), c.Result) << c.Script;
      g_source_remove(answerer);
      EXPECT_EQ(answer.Title, "Host") << c.Script;
    }
  }
  GlobalMainForm = nullptr;
}

// --- The password prompt -------------------------------------------------------------------

TEST(PasswordTextTest, SameTextIsExactAndCaseSensitive) {
  const struct { const char* Text; const char* Password; bool Same; } cases[] = {
      {"Sesame", "Sesame", true}, {"sesame", "Sesame", false}, {"Sesam", "Sesame", false},
      {"Sesame ", "Sesame", false}, {"", "", true}, {"", "x", false}, {"Ä", "ä", false}, {"日本", "日本", true},
  };
  for (const auto& c : cases) EXPECT_EQ(TRestrictedForm::SameText(c.Text, c.Password), c.Same) << c.Text;
}

class RestrictedFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
  // Shows the prompt; after 300 ms runs action, and after timeout closes it as the user would.
  int Run(TRestrictedForm& form, std::function<void()> action, guint timeoutMs = 3000) {
    struct TCtx { TRestrictedForm* Form; std::function<void()> Action; guint Closer = 0; } ctx{&form, std::move(action)};
    g_timeout_add(300, +[](gpointer p) -> gboolean {
      static_cast<TCtx*>(p)->Action();
      return G_SOURCE_REMOVE;
    }, &ctx);
    ctx.Closer = g_timeout_add(timeoutMs, +[](gpointer p) -> gboolean {
      auto* c = static_cast<TCtx*>(p);
      c->Closer = 0;
      gtk_window_close(c->Form->Form());
      return G_SOURCE_REMOVE;
    }, &ctx);
    const int response = form.ShowModal();
    if (ctx.Closer) g_source_remove(ctx.Closer);
    return response;
  }
  static void Paste(TRestrictedForm& form, const char* text) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text, -1);
    gtk_widget_grab_focus(GTK_WIDGET(form.InputEdit()));
    g_signal_emit_by_name(form.InputEdit(), "paste-clipboard");
  }
};

TEST_F(RestrictedFormTest, PastedPasswordClosesThePromptByItself) {
  TRestrictedForm form;
  form.Input = "Open Sesame";
  form.SetCaption("My Book");
  EXPECT_STREQ(gtk_window_get_title(form.Form()), "My Book");
  EXPECT_FALSE(gtk_entry_get_visibility(form.InputEdit()));  // masked
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run(form, [&] { Paste(form, "Open Sesame"); }), GTK_RESPONSE_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);  // closed by itself, not by the timeout
}

TEST_F(RestrictedFormTest, WrongCaseIsRefusedAndClosingCancels) {
  TRestrictedForm form;
  form.Input = "Open Sesame";
  form.SetCaption("");
  EXPECT_STREQ(gtk_window_get_title(form.Form()), "");
  EXPECT_EQ(Run(form, [&] { Paste(form, "open sesame"); }), GTK_RESPONSE_DELETE_EVENT);
}

TEST_F(RestrictedFormTest, TheCloseBoxIsIgnoredOnceThePasswordIsIn) {
  TRestrictedForm form;
  form.Input = "k";
  // The close arrives 100 ms after the right text, inside the half second of waiting.
  EXPECT_EQ(Run(form, [&] {
              gtk_entry_set_text(form.InputEdit(), "k");
              g_timeout_add(100, +[](gpointer f) -> gboolean {
                gtk_window_close(static_cast<TRestrictedForm*>(f)->Form());
                return G_SOURCE_REMOVE;
              }, &form);
            }),
            GTK_RESPONSE_OK);
}

// --- The application object ------------------------------------------------------------------

TEST(ApplicationTest, TitleFromTheExecutableName) {
  const struct { const char* Path; const char* Title; } cases[] = {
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
  // Closes the message box as a user would, once it is there.
  std::string seen;
  const guint closer = g_timeout_add(100, +[](gpointer s) -> gboolean {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
        *static_cast<std::string*>(s) = gtk_window_get_title(GTK_WINDOW(w->data));
        gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_OK);
      }
    }
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
  }, &seen);
  bool after = false;
  TApplication::Guard([] { throw std::runtime_error("boom"); });
  after = true;
  EXPECT_EQ(TApplication::Guard(7, []() -> int { throw 1; }), 7);
  g_source_remove(closer);
  EXPECT_TRUE(after);
  EXPECT_EQ(seen, "Guarded");
}

}  // namespace
}  // namespace tolvane
