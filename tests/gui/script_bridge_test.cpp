// window.external and the publication's own window.close in the real engine, inside the test
// process: a publication packed by the real packer and shown by the real main window, pages
// that call the host functions and report into the page, frames of other origins (data:,
// file:, http from a local server, about:blank written by them) that must reach nothing.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/Core/ExeHtmlSite.h"
#include "Runtime/Ui/MainForm.h"
#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Bridge/ExtensionInstaller.h"
#include "Shared/Ui/Bridge/BrowserBridge.h"
#include "Shared/Ui/Browser/BrowserForm.h"
#include "Shared/Ui/Shell/GObjectPtr.h"
#include "Shared/Ui/Shell/GlobalMainForm.h"
#include "Shared/Ui/Browser/WebContext.h"
#include "LocalServerSupport.h"
#include "MainLoopSupport.h"
#include "MainWindowSupport.h"
#include "ShellTestSupport.h"

namespace tolvane {
namespace {

using namespace testing;

constexpr char kExe[] = "/opt/My Book/book";

// The running host as the bridge sees it: records what pages asked of it. Everything else is
// the real main window's.
class TRecordingHost : public TGlobalMainForm {
public:
  explicit TRecordingHost(TMainForm& form) : FForm(form) {
    FWindow = TGObjectPtr<GtkWidget>::Ref(GTK_WIDGET(form.Window()));
  }
  bool IsRuntime() override { return true; }
  bool OpenFile(const std::string& path) override {
    if (path == "throw.pdf") throw std::runtime_error("Cannot open throw.pdf");
    Calls.push_back("open " + path);
    return true;
  }
  bool PlayWavSound(const std::string& path, bool loop) override {
    Calls.push_back("play " + path + (loop ? " loop" : " once"));
    return true;
  }
  bool StopWavSound() override {
    Calls.push_back("stop");
    return true;
  }
  bool HandleDownloableFiles(const std::string& url) override {
    Urls.push_back(url);
    return FForm.HandleDownloableFiles(url);
  }
  void Close() override { Calls.push_back("close"); }
  std::vector<std::string> Calls;
  std::vector<std::string> Urls;

private:
  TMainForm& FForm;
};

const std::string kIndex = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>index</title>
<script>
  window.errors = [];
  window.addEventListener('error', e => errors.push(e.message));
  // While the page is still being parsed.
  window.early = [typeof window.external, external.appIsRuntime(), external.appParamCount(),
                  external.SayHello('head')].join('|');
</script></head><body><p>Index</p>
<iframe id=same src="frame.html"></iframe>
<script>window.afterFrame = external.sayhello('body');</script>
</body></html>)";

class ScriptBridgeTest : public TMainWindowTest {
protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    TApplication::SetTitle("Bridgetest");
    TWebContext::Shared();
    TExtensionInstaller::SetCommandLine(kExe, {"first", "two words", ""});
    TBrowserForm::ShowFindDialog = [this](WebKitWebView* view, GtkWindow* parent) {
      Dialogs.push_back({"find", view, parent});
    };
    TBrowserForm::ShowPrintPreview = [this](WebKitWebView* view, GtkWindow* parent) {
      Dialogs.push_back({"preview", view, parent});
    };
  }
  void TearDown() override {
    if (FForm) GlobalMainForm = FForm.get();
    FHost.reset();
    CloseMainWindow();
    GlobalMainForm = nullptr;
  }
  void Open(std::map<std::string, std::string> files) {
    files.emplace("index.html", kIndex);
    files.emplace("frame.html", Page("<script>window.hello = external.SayHello('frame')</script>", "frame"));
    CreateMainWindow(files, {"AppTitle=Bridge", "HideJsErrors=1"});
    if (HasFatalFailure()) return;
    FHost = std::make_unique<TRecordingHost>(*FForm);
    GlobalMainForm = FHost.get();
    ShowAndLoad([&] { return Eval(View(), "String(window.afterFrame)") != "undefined"; });
  }

  struct TDialog {
    std::string Kind;
    WebKitWebView* View;
    GtkWindow* Parent;
  };
  std::vector<TDialog> Dialogs;
  std::unique_ptr<TRecordingHost> FHost;
};

TEST_F(ScriptBridgeTest, FunctionsAnswerScriptSynchronouslyWithTheirTypes) {
  Open({});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"early", "object|1|3|Hello head!"},  // an inline script in <head>
      {"afterFrame", "Hello body!"},
      {"document.getElementById('same').contentWindow.hello", "Hello frame!"},  // a tvp iframe
      {"typeof window.external", "object"},
      {"external.appIsRuntime()", "1"},
      {"typeof external.appIsRuntime()", "number"},
      {"external.APPISRUNTIME() + external.appisruntime()", "2"},
      {"external.appParamCount()", "3"},
      {"external.appParamCount() + 1", "31"},  // text: concatenates
      {"external.appParamStr(0)", kExe},
      {"external.appParamStr(2)", "two words"},
      {"JSON.stringify(external.appParamStr(3))", "\"\""},  // index = count: the last one
      {"typeof external.appParamStr(4)", "undefined"},
      {"JSON.stringify(external.appParamStr(-1))", "\"\""},
      {"typeof external.appParamStr()", "undefined"},
      {"external.appParamStr('1')", "first"},
      {"external.appParamStr(65537)", "first"},
      {"external.SayHello('Ann')", "Hello Ann!"},
      {"external.SayHello()", "Hello!"},
      {"external.SayHello('a', 'b')", "Hello!"},
      {"external.SayHello(null)", "Hello null!"},
      {"external.SayHello(undefined)", "Hello undefined!"},
      {"external.SayHello(12.5)", "Hello 12.5!"},
      {"external.SayHello({})", "Hello [object Object]!"},
      {"external.SayHello([1, 2])", "Hello 1,2!"},
      {"external.SayHello(Symbol('s'))", "Hello Symbol(s)!"},
      {"external.SayHello(10n)", "Hello 10!"},
      {"external.SayHello('a\\0b')", "Hello a!"},
      {"external.SayHello('\u00e9\u20ac\U0001F600')", "Hello \u00e9\u20ac\U0001F600!"},
      {"external.SayHello('x'.repeat(4 << 20)).length", std::to_string((4 << 20) + 7)},
      // Read without parentheses: a value that stands for the result where script uses it as one.
      {"external.appIsRuntime + 1", "2"},
      {"'' + external.appParamCount", "3"},
      {"external.appIsRuntime == 1", "true"},
      {"`${external.SayHello}`", "Hello!"},
      {"typeof external.appIsRuntime", "function"},
      {"external.appIsRuntime === external.APPISRUNTIME", "true"},
      {"'appisruntime' in external", "true"},
      {"'nothing' in external", "false"},
      // Not in the table: a script error.
      {"(() => { try { external.nothing(); return 'none'; } catch (e) { return e.name; } })()", "TypeError"},
      {"(() => { try { return external[' appIsRuntime']; } catch (e) { return e.name; } })()", "TypeError"},
      {"(() => { try { return external['appIsRuntime ']; } catch (e) { return e.name; } })()", "TypeError"},
      // An argument whose conversion to text throws: the page's own exception.
      {"(() => { try { external.SayHello({ toString() { throw new RangeError('x'); } }); }"
       " catch (e) { return e.name; } })()",
       "RangeError"},
      {"(() => { 'use strict'; try { window.external = 1; } catch (e) { return e.name; } })()", "TypeError"},
      {"errors.length", "0"},
  };
  for (const auto& [expr, want] : cases) EXPECT_EQ(Eval(View(), expr), want) << expr;
}

TEST_F(ScriptBridgeTest, ActionsReachTheHostInOrderAndTheirErrorsReachThePage) {
  Open({});
  Eval(View(), R"(
    external.appOpenFile('docs/a.pdf');
    external.appOpenFile();
    external.appOpenFile('a', 'b');
    external.APPOPENFILE(12);
    external.appOpenFile('a.pdf\0.exe');
    external.appPlayWav('s.wav');
    external.appPlayWav('s.wav', true);
    external.appPlayWav('s.wav', 0);
    external.appPlayWav('s.wav', 1, 2);
    external.appPlayWav();
    external.appStopWav();
    external.APPSTOPWAV('ignored');
    external.appOpenFile = 'written.pdf';
    external.appOpenFile('throw.pdf');
    String(external.appOpenFile('last.pdf')))");
  ASSERT_TRUE(PumpUntil([&] { return FHost->Calls.size() >= 10; }));
  EXPECT_EQ(FHost->Calls, (std::vector<std::string>{"open docs/a.pdf", "open 12", "open a.pdf", "play s.wav once",
                                                    "play s.wav loop", "play s.wav once", "stop", "stop",
                                                    "open written.pdf", "open last.pdf"}));
  // The host's exception is an ordinary script error of the page, and the program goes on.
  ASSERT_TRUE(PumpUntil([&] { return Eval(View(), "errors.join()") != ""; }));
  EXPECT_NE(Eval(View(), "errors.join()").find("Cannot open throw.pdf"), std::string::npos) << Eval(View(), "errors.join()");
  EXPECT_EQ(Eval(View(), "external.SayHello('still')"), "Hello still!");
}

// What a foreign document tries: the bridge on itself, on its parent and in an about:blank frame
// it writes; every way of closing the window and of reaching the old navigation channel. It
// reports what it saw to the publication's page.
std::string ForeignScript(const std::string& where) {
  return R"(<script>
  const seen = { where: ')" +
         where + R"(', own: typeof window.external };
  try { seen.parent = typeof parent.external; } catch (e) { seen.parent = e.name; }
  const blank = document.createElement('iframe');
  document.body.appendChild(blank);
  blank.contentDocument.write('<script>var r = typeof window.external; try { parent.parent.close(); top.close(); window.close(); } catch (e) {} <\/script>');
  blank.contentDocument.close();
  seen.blank = blank.contentWindow.r;
  try { top.close(); } catch (e) {}
  try { window.close(); } catch (e) {}
  new Image().src = 'tolvane-close:';
  fetch('tolvane-close:').catch(() => {});
  const f = document.createElement('form');
  f.method = 'post'; f.action = 'tolvane-close:'; f.target = 'sink';
  const sink = document.createElement('iframe'); sink.name = 'sink';
  document.body.append(sink, f);
  f.submit();
  parent.postMessage(seen, '*');
  setTimeout(() => { location.href = 'tolvane-close:'; }, 0);
</script>)";
}

TEST_F(ScriptBridgeTest, ForeignFramesSeeNoBridgeAndCannotCloseOrCallAnything) {
  TLocalServer server("<!DOCTYPE html><html><body>" + ForeignScript("http") + "</body></html>");
  TempDir dir;
  WriteFile(dir / "foreign.html",
            "<!DOCTYPE html><html><head><title>file</title></head><body><script>"
            "document.title = typeof window.external; window.close();</script></body></html>");
  Open({{"foreign.html", Page(R"(
    <script>
      window.foreign = [];
      addEventListener('message', e => foreign.push(JSON.stringify(e.data)));
    </script>
    <iframe id=d></iframe><iframe id=h></iframe>)",
                              "foreign")}});
  Eval(View(), "location.href = 'foreign.html'; 1");
  ASSERT_TRUE(PumpUntil([&] { return Loaded(View()) && Eval(View(), "String(window.foreign)") != "undefined"; }));
  const std::string data = "data:text/html," + Page(ForeignScript("data"));
  Eval(View(), "document.getElementById('d').src = " + std::string("decodeURIComponent('") +
                   g_uri_escape_string(data.c_str(), nullptr, FALSE) + "'); document.getElementById('h').src = '" +
                   server.Url + "'; 1");
  ASSERT_TRUE(PumpUntil([&] { return Eval(View(), "foreign.length") == "2"; }));
  const std::string seen = Eval(View(), "foreign.sort().join(' ')");
  EXPECT_EQ(seen, R"({"where":"data","own":"undefined","parent":"SecurityError","blank":"undefined"} )"
                  R"({"where":"http","own":"undefined","parent":"SecurityError","blank":"undefined"})");
  // Each frame's navigations to the old channel have been decided by now.
  ASSERT_TRUE(PumpUntil([&] {
    int n = 0;
    for (const auto& url : FHost->Urls) n += url.starts_with("tolvane-close:");
    return n >= 4;
  }));
  // A call of the publication's own page after all that: bridge calls run in order, so it comes
  // after anything the foreign frames might have set off.
  Eval(View(), "external.appOpenFile('sentinel'); 1");
  ASSERT_TRUE(PumpUntil([&] { return !FHost->Calls.empty(); }));

  // A file: page at the top: no bridge, and its window.close() is not honoured.
  FForm->BrowserForm()->Navigate("file://" + (dir / "foreign.html").string());
  ASSERT_TRUE(PumpUntil([&] {
    const char* title = webkit_web_view_get_title(View());
    return title && std::string(title) == "undefined";
  }));
  // The publication's own top-level document closes its window.
  FForm->BrowserForm()->Navigate("tvp://site/index.html");
  ASSERT_TRUE(PumpUntil([&] { return Loaded(View()) && webkit_web_view_get_uri(View()) == std::string("tvp://site/index.html"); }));
  Eval(View(), "window.close(); 1");
  ASSERT_TRUE(PumpUntil([&] { return FHost->Calls.size() >= 2; }));
  PumpUntil([&] { return FHost->Calls.size() > 2; }, std::chrono::milliseconds(300));
  EXPECT_EQ(FHost->Calls, (std::vector<std::string>{"open sentinel", "close"}));
  EXPECT_TRUE(Dialogs.empty());
}

TEST_F(ScriptBridgeTest, CallsActOnTheCallingBrowserAndAHiddenPopupKeepsItsBridge) {
  Open({{"pop.html", Page("<p>pop</p>", "pop")}});
  Eval(View(), "external.webFind(); external.webPreview(); 1");
  ASSERT_TRUE(PumpUntil([&] { return Dialogs.size() == 2; }));
  EXPECT_EQ(Dialogs[0].Kind, "find");
  EXPECT_EQ(Dialogs[0].View, View());
  EXPECT_EQ(Dialogs[0].Parent, FForm->Window());
  EXPECT_EQ(Dialogs[1].Kind, "preview");

  Eval(View(), "window.open('pop.html', 'pop'); 1");
  ASSERT_TRUE(PumpUntil([&] { return !TBrowserForm::Popups().empty() && Loaded(TBrowserForm::Popups().back()->WebBrowser); }));
  TBrowserForm& popup = *TBrowserForm::Popups().back();
  ASSERT_TRUE(PumpUntil([&] { return gtk_widget_get_visible(GTK_WIDGET(popup.Form())); }));
  Eval(popup.WebBrowser, "external.WEBFIND(); 1");
  ASSERT_TRUE(PumpUntil([&] { return Dialogs.size() == 3; }));
  EXPECT_EQ(Dialogs[2].View, popup.WebBrowser);
  EXPECT_EQ(Dialogs[2].Parent, popup.Form());

  // Closed by its own page: hidden; its script still reaches the host, but it opens no dialog
  // for a page that the reader cannot see.
  Eval(popup.WebBrowser, "window.close(); 1");
  ASSERT_TRUE(PumpUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(popup.Form())); }));
  Eval(popup.WebBrowser, "external.webFind(); external.appOpenFile('from hidden'); 1");
  ASSERT_TRUE(PumpUntil([&] { return !FHost->Calls.empty(); }));
  EXPECT_EQ(FHost->Calls, std::vector<std::string>{"open from hidden"});
  EXPECT_EQ(Dialogs.size(), 3u);
  EXPECT_TRUE(FHost->Calls.end() == std::find(FHost->Calls.begin(), FHost->Calls.end(), "close"));
}

TEST_F(ScriptBridgeTest, OnlyTheLatestHiddenPopupsAreKeptAndANamedOneIsFoundAgain) {
  Open({{"pop.html", Page("<p>pop</p>", "pop")}});
  constexpr int kOpened = 6;
  for (int i = 0; i < kOpened; ++i) {
    const TBrowserForm* before = TBrowserForm::Popups().empty() ? nullptr : TBrowserForm::Popups().back().get();
    Eval(View(), "window.open('pop.html', 'p" + std::to_string(i) + "'); 1");
    ASSERT_TRUE(PumpUntil([&] {
      return !TBrowserForm::Popups().empty() && TBrowserForm::Popups().back().get() != before &&
             Loaded(TBrowserForm::Popups().back()->WebBrowser) &&
             gtk_widget_get_visible(GTK_WIDGET(TBrowserForm::Popups().back()->Form()));
    })) << i;
    TBrowserForm& popup = *TBrowserForm::Popups().back();
    Eval(popup.WebBrowser, "window.close(); 1");
    ASSERT_TRUE(PumpUntil([&] { return !gtk_widget_get_visible(GTK_WIDGET(popup.Form())); }));
  }
  ASSERT_TRUE(PumpUntil([&] { return TBrowserForm::Popups().size() == TBrowserForm::kHiddenPopupLimit; }));
  // The latest named window is still there, with its page.
  EXPECT_EQ(Eval(View(), "window.open('', 'p" + std::to_string(kOpened - 1) + "').document.title"), "pop");
}

TEST(ExtensionInstallerTest, ArgumentsThatAreNotUtf8AreReadAsTheirCharacters) {
  // The test runs in a UTF-8 or ASCII locale: bytes that are not UTF-8 are read as Latin-1.
  TExtensionInstaller::SetCommandLine("/opt/b\xF6k/run", {"\xE9t\xE9", "d\xC3\xA9j\xC3\xA0", "\xC3", ""});
  EXPECT_EQ(TExtensionInstaller::CommandLine(),
            (std::vector<std::string>{"/opt/b\xC3\xB6k/run", "\xC3\xA9t\xC3\xA9", "d\xC3\xA9j\xC3\xA0", "\xC3\x83", ""}));
}

TEST(ExtensionInstallerTest, ThePrivateFolderHoldsTheExtensionAndGoesOnRemove) {
  const std::string dir = TExtensionInstaller::Directory();
  ASSERT_FALSE(dir.empty());
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(dir) / "libtolvane-bridge.so"));
  TExtensionInstaller::Remove();
  EXPECT_FALSE(std::filesystem::exists(dir));
  TExtensionInstaller::Remove();  // twice is harmless
}

}  // namespace
}  // namespace tolvane
