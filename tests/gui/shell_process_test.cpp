// The runtime as a process: how it starts and ends (exit codes, signals, the password prompt),
// and its windows as a window manager sees them (openbox on a private X server).

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "BuildConfig.h"
#include "ShellTestSupport.h"

namespace tolvane::testing {
namespace {

const std::map<std::string, std::string> kSite = {
    {"index.html", Page("<h1>Index</h1><input id=f autofocus>", "index")},
    {"two.html", Page("<h1>Two</h1><button id=b onclick='window.close()'>close</button>", "two")},
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Types into the password prompt one character at a time, each once the prompt has taken the
// one before. xdotool types a character that the keyboard map lacks (ü, ß) on a spare key bound
// for that press only and unbound right after; a prompt that reads the press late (a loaded
// machine) finds the key unbound and takes nothing. Such a character is typed again.
void TypeIntoPrompt(const TXServer& x, const TProcess& p, const std::string& prompt, const std::string& text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t next = at + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    const std::string character = text.substr(at, next - at);
    const std::size_t before = Count(p.Err(), "password-changed");
    bool taken = false;
    for (int attempt = 0; attempt < 3 && !taken; ++attempt) {
      x.Type(prompt, character);
      taken = WaitFor([&] { return Count(p.Err(), "password-changed") > before; }, 10000ms);
    }
    ASSERT_TRUE(taken) << "the prompt did not take " << character;
    at = next;
  }
}

// Whether the prompt's latest word on its field is a refusal: the text it holds now was checked
// and not taken (a hashed password is checked on a worker, after the typing).
bool LastWordIsRefused(const TProcess& p) {
  const std::string err = p.Err();
  const std::size_t refused = err.rfind("password-refused"), changed = err.rfind("password-changed");
  return refused != std::string::npos && (changed == std::string::npos || refused > changed);
}

// --- Ends of the process -------------------------------------------------------------------

TEST(RuntimeExit, WithoutPublicationShowsTheMessageAndExitsZero) {
  TXServer x(false);
  TProcess p(Runtime(), x);  // the runtime as built: an empty payload
  const std::string box = x.WaitWindow("^Error$");
  ASSERT_FALSE(box.empty()) << p.Err();
  EXPECT_TRUE(p.HasDiag("message-box Error: This is not a valid Windows application")) << p.Err();
  x.Keys(box, "Return");
  EXPECT_EQ(p.Wait(), 0);
}

TEST(RuntimeExit, DamagedPayloadIsAFatalStartWithoutWindow) {
  TempDir dir;
  const std::string runtime = ReadFile(Runtime());
  ASSERT_GT(runtime.size(), 16u);
  const std::string image = runtime.substr(0, runtime.size() - 16);
  auto trailer = [](std::uint64_t length) {
    std::string t(8, '\0');
    for (int i = 0; i < 8; ++i) t[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return t + std::string("TVNDATA\0", 8);
  };
  const struct {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"no trailer", image},
      {"length beyond the file", image + trailer(std::uint64_t{1} << 40)},
      {"not a ZIP archive", image + std::string(64, 'x') + trailer(64)},
  };
  // Every program is written before any starts: a program written while another case forks
  // would be open for writing in that child, and starting it would fail ("text file busy").
  const auto exe = [&](std::size_t i) { return dir / ("Broken" + std::to_string(i)); };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    WriteFile(exe(i), cases[i].Bytes);
    std::filesystem::permissions(exe(i), std::filesystem::perms::owner_all);
  }
  TXServer x(false);
  SideBySide(std::size(cases), [&](std::size_t i) {
    const auto& c = cases[i];
    TProcess p(exe(i), x);
    EXPECT_EQ(p.Wait(), 1) << c.Name;
    EXPECT_TRUE(p.Err().starts_with("tolvane-runtime: ")) << c.Name << ": " << p.Err();
    EXPECT_FALSE(Contains(p.Err(), "main-window-shown")) << c.Name;
  });
}

TEST(RuntimeExit, TerminationSignalsCloseTheWindowNormally) {
  TPublication pub(kSite, {"AppTitle=Signals"});
  TXServer x(false);
  // One run for each signal, side by side on the display.
  const int signals[] = {SIGTERM, SIGINT, SIGHUP};
  SideBySide(std::size(signals), [&](std::size_t i) {
    const int sig = signals[i];
    TProcess p(pub.Path, x);
    ASSERT_TRUE(p.WaitDiag("load-finished main tvp://site/index.html")) << "signal " << sig << ": " << p.Err();
    p.Signal(sig);
    EXPECT_EQ(p.Wait(), 0) << "signal " << sig;
    EXPECT_TRUE(p.HasDiag("main-window-closed")) << "signal " << sig << ": " << p.Err();
  });
}

TEST(RuntimeExit, ATerminationSignalEndsAPageDialogFirst) {
  // The alert runs inside an event of the browser that closing frees.
  TPublication pub({{"index.html", Page("<script>setTimeout(() => alert('wait'), 100)</script>")}},
                   {"AppTitle=Modal"});
  TXServer x(false);
  TProcess p(pub.Path, x);
  ASSERT_TRUE(p.WaitDiag("dialog-shown alert")) << p.Err();
  ASSERT_TRUE(WaitFor([&] { return x.Windows("^Modal$").size() == 2; })) << p.Err();  // the alert is up
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.Err();
  EXPECT_TRUE(p.HasDiag("main-window-closed")) << p.Err();
}

TEST(RuntimeExit, EscapeClosesOnlyWhenAllowed) {
  TXServer x(true);
  {
    TPublication pub(kSite, {"AppTitle=EscOn", "AppEscapeClose=1"});
    TProcess p(pub.Path, x);
    ASSERT_TRUE(p.WaitDiag("load-finished main")) << p.Err();
    const std::string w = x.WaitWindow("^EscOn$");
    // The page's text field has the focus: the key goes through the browser.
    x.Keys(w, "Escape");
    EXPECT_EQ(p.Wait(), 0) << p.Err();
  }
  {
    TPublication pub(kSite, {"AppTitle=EscOff"});
    TProcess p(pub.Path, x);
    ASSERT_TRUE(p.WaitDiag("load-finished main")) << p.Err();
    const std::string w = x.WaitWindow("^EscOff$");
    // F5 behind them, through the same keys table: once its reload has finished, the program
    // has long acted on both Escapes.
    x.Keys(w, "Escape shift+Escape F5");
    EXPECT_TRUE(WaitFor([&] { return Count(p.Err(), "load-finished main") == 2; })) << p.Err();
    EXPECT_FALSE(p.Wait(0ms).has_value());
    EXPECT_FALSE(p.HasDiag("window-closing")) << p.Err();
    EXPECT_EQ(x.Windows("^EscOff$").size(), 1u);
  }
}

TEST(RuntimeExit, WindowCloseInTheMainWindowEndsTheProgramAfterNavigating) {
  // On the second page history holds two entries, where the engine itself refuses to close.
  std::map<std::string, std::string> site = kSite;
  site["index.html"] = Page("<script>setTimeout(() => location.href = 'two.html', 100)</script>");
  site["two.html"] = Page("<script>setTimeout(() => window.close(), 300)</script>");
  TPublication pub(site, {"AppTitle=CloseMain"});
  TXServer x(false);
  TProcess p(pub.Path, x);
  ASSERT_TRUE(p.WaitDiag("load-finished main tvp://site/two.html")) << p.Err();
  EXPECT_EQ(p.Wait(), 0) << p.Err();
  EXPECT_TRUE(p.HasDiag("main-window-closed"));
}

// --- The access password prompt -----------------------------------------------------------

TEST(PasswordPrompt, TypedPasswordOpensTheMainWindowWrongCaseDoesNot) {
  TPublication pub(kSite, {"AppTitle=Guarded", "AppPassword=Sesame7"});
  TXServer x(true);
  TProcess p(pub.Path, x);
  ASSERT_TRUE(p.WaitDiag("password-prompt-shown")) << p.Err();
  const std::string prompt = x.WaitWindow("^Guarded$");
  ASSERT_FALSE(prompt.empty());
  EXPECT_TRUE(Contains(x.Prop(prompt, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_DIALOG"));

  // Wrong letter case, then Enter and Escape: nothing happens, the prompt stays.
  x.Type(prompt, "sesame7");
  x.Keys(prompt, "Return Escape");
  // A character typed after them is taken only once the prompt has had both (the server hands
  // the keys over in order).
  TypeIntoPrompt(x, p, prompt, "x");
  ASSERT_TRUE(WaitFor([&] { return LastWordIsRefused(p); })) << p.Err();
  EXPECT_FALSE(p.HasDiag("password-accepted"));
  EXPECT_FALSE(p.Wait(0ms).has_value());
  EXPECT_EQ(x.Windows("^Guarded$"), std::vector<std::string>{prompt});

  x.Keys(prompt, "ctrl+a BackSpace");
  x.Type(prompt, "Sesame7");
  ASSERT_TRUE(p.WaitDiag("main-window-shown")) << p.Err();
  // The prompt closes by itself half a second after the text matches; no key is pressed.
  // (The password is stored hashed; the check runs while the half second passes.)
  const std::string err = p.Err();
  auto stamp = [&](const std::string& event, bool last = false) {
    const auto at = err.rfind("tolvane-diag: ", last ? err.rfind(event) : err.find(event));
    return std::atol(err.c_str() + at + 14);
  };
  EXPECT_GE(stamp("main-window-shown") - stamp("password-changed", true), 450) << err;
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
}

TEST(PasswordPrompt, ArchivesOfOtherToolsWithAClearOrAHashedPassword) {
  const std::string pw = ShellQuote(build::kArchivePassword);
  const struct {
    const char* Name;
    const char* Password;
    std::string Make;
  } cases[] = {
      // Publications packed before passwords were hashed hold them in the clear.
      {"Info-ZIP, clear text", "Sesame7", "zip -q -P " + pw + " -r ../a.zip site tv-config"},
      // Made by PyNaCl: nacl.pwhash.argon2id.str(b'Sesame7', opslimit=2, memlimit=8 MiB).
      {"7-Zip, Argon2id hash",
       "$argon2id$v=19$m=8192,t=2,p=1$aYaTh4Llu90zaL+d90nXuQ$ydK0BSNn44NvrSQ27SL4LerW8vCAVYwO9922JnbE+DY",
       "7z a -tzip -p" + pw + " -mem=ZipCrypto ../a.zip site tv-config >/dev/null"},
  };
  // Each case in a folder and on a display of its own (the keys go to its prompt), both at once.
  SideBySide(std::size(cases), [&](std::size_t i) {
    const auto& c = cases[i];
    TempDir dir;
    WriteFile(dir / "z/site/index.html", kSite.at("index.html"));
    WriteFile(dir / "z/tv-config", std::string("[Tolvane]\nAppTitle=Other tool\nRootDirName=site\nIndexPage=site/index.html\nAppPassword=") +
                                       c.Password + "\n");
    ASSERT_EQ(0, testing::Run("cd " + ShellQuote((dir / "z").string()) + " && " + c.Make).ExitCode) << c.Name;
    const auto exe = dir / "Other";
    const RunResult embedded = testing::Run(ShellQuote(PackerPath().string()) + " embed " + ShellQuote((dir / "a.zip").string()) +
                                            " -o " + ShellQuote(exe.string()) + " --runtime " + ShellQuote(Runtime().string()));
    ASSERT_EQ(0, embedded.ExitCode) << c.Name << embedded.Err;
    TXServer x(true);
    TProcess p(exe, x);
    const std::string prompt = x.WaitWindow("^Other tool$");
    ASSERT_FALSE(prompt.empty()) << c.Name << p.Err();
    x.Type(prompt, "Sesame");
    ASSERT_TRUE(WaitFor([&] { return Count(p.Err(), "password-changed") >= 6 && LastWordIsRefused(p); })) << c.Name << p.Err();
    EXPECT_FALSE(p.HasDiag("password-accepted")) << c.Name;
    x.Type(prompt, "7");
    ASSERT_TRUE(p.WaitDiag("load-finished main tvp://site/index.html")) << c.Name << p.Err();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << c.Name;
  });
}

TEST(PasswordPrompt, AProtectedPublicationOpensWithItsPassword) {
  TempDir dir;
  // Two scripts longer than a packing piece: text, compressed and then sealed whole, and noise
  // in a comment, sealed piece by piece. One served short or damaged is a script error.
  WriteFile(dir / "site/index.html",
            Page("<h1>Index</h1><!--template:part.html--><script src=text.js></script><script src=noise.js></script>", "index"));
  WriteFile(dir / "site/part.html", "<p id=part>part</p>");
  std::string text = "var text = '";
  while (text.size() < (5u << 20)) text += "a line of the long text " + std::to_string(text.size()) + " ";
  WriteFile(dir / "site/text.js", text + "';\n");
  std::string noise(5u << 20, '\0');
  std::mt19937 random(1);
  for (char& c : noise) c = static_cast<char>('/' + random() % 200);  // never '*': the comment stays open
  WriteFile(dir / "site/noise.js", "/*" + noise + "*/ var noise = 1;\n");
  const std::string packer = ShellQuote(PackerPath().string());
  const auto exe = dir / "Protected";
  const auto pyExe = dir / "FromPython";
  // By the packer, and by the independent writer of tests/tools/sealed_format.py.
  ASSERT_EQ(0, testing::Run(packer + " pack " + ShellQuote((dir / "site").string()) + " -o " + ShellQuote(exe.string()) +
                            " --root site --index site/index.html --runtime " + ShellQuote(Runtime().string()) +
                            " --set AppTitle=Python --set 'AppPassword=Grüße 7' --protect")
                   .ExitCode);
  ASSERT_EQ(0, testing::Run("/usr/bin/python3 " + ShellQuote((SourceDir() / "tests/tools/sealed_format.py").string()) +
                            " write " + ShellQuote((dir / "site").string()) + " site 'Grüße 7' " +
                            ShellQuote((dir / "py.zip").string()))
                   .ExitCode);
  ASSERT_EQ(0, testing::Run(packer + " embed " + ShellQuote((dir / "py.zip").string()) + " -o " + ShellQuote(pyExe.string()) +
                            " --runtime " + ShellQuote(Runtime().string()))
                   .ExitCode);
  // Each program on a display of its own (the keys go to its prompt), both at once.
  const std::filesystem::path programs[] = {exe, pyExe};
  SideBySide(std::size(programs), [&](std::size_t i) {
    const auto& program = programs[i];
    TXServer x(true);
    TProcess p(program, x);
    const std::string prompt = x.WaitWindow("^Python$");
    ASSERT_FALSE(prompt.empty()) << program << p.Err();
    TypeIntoPrompt(x, p, prompt, "Grüße");
    ASSERT_TRUE(WaitFor([&] { return LastWordIsRefused(p); })) << program << p.Err();
    EXPECT_FALSE(p.HasDiag("password-accepted")) << program;
    TypeIntoPrompt(x, p, prompt, " 7");
    // The index page and its template come from the sealed entries.
    ASSERT_TRUE(p.WaitDiag("load-finished main tvp://site/index.html")) << program << p.Err();
    EXPECT_FALSE(p.HasDiag("message-box")) << program << p.Err();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << program;
  });
}

// A page's request for an entry that cannot be read (a damaged entry of a protected
// publication) is answered first: the page learns of it and goes on while the reader's message
// box, shown afterwards from the main loop, is still open and unanswered.
TEST(ReadErrors, TheRequestIsAnsweredBeforeTheReaderIsTold) {
  TempDir dir;
  WriteFile(dir / "site/index.html",
            Page("<script>fetch('broken.txt').then((r) => r.ok, () => false).then((ok) => location.href = 'next.html?' + ok)</script>",
                 "index"));
  WriteFile(dir / "site/next.html", Page("next", "next"));
  std::string noise(200000, '\0');
  std::mt19937 random(2);
  for (char& c : noise) c = static_cast<char>(random());
  WriteFile(dir / "site/broken.txt", noise);
  const auto exe = dir / "Broken";
  ASSERT_EQ(0, testing::Run(ShellQuote(PackerPath().string()) + " pack " + ShellQuote((dir / "site").string()) + " -o " +
                            ShellQuote(exe.string()) + " --root site --index site/index.html --runtime " +
                            ShellQuote(Runtime().string()) + " --set AppTitle=Broken --set AppPassword=k --protect")
                   .ExitCode);
  std::string bytes = ReadFile(exe);
  DamageEntry(bytes, "site/broken.txt");
  WriteFile(exe, bytes);
  TXServer x(true);
  TProcess p(exe, x);
  const std::string prompt = x.WaitWindow("^Broken$");
  ASSERT_FALSE(prompt.empty()) << p.Err();
  TypeIntoPrompt(x, p, prompt, "k");
  ASSERT_TRUE(p.WaitDiag("message-box Broken: File \"site/broken.txt\" can't be read.")) << p.Err();
  EXPECT_TRUE(p.WaitDiag("load-finished main tvp://site/next.html?false")) << p.Err();
  EXPECT_FALSE(p.HasDiag("dialog-closed")) << p.Err();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.Err();
}

TEST(PasswordPrompt, ClosingThePromptExitsZeroWithoutMainWindow) {
  TPublication pub(kSite, {"AppTitle=Closed", "AppPassword=x"});
  TXServer x(true);
  TProcess p(pub.Path, x);
  ASSERT_TRUE(p.WaitDiag("password-prompt-shown")) << p.Err();
  const std::string prompt = x.WaitWindow("^Closed$");
  ASSERT_FALSE(prompt.empty());
  x.Sh("wmctrl -i -c " + prompt);  // the close box, through the window manager
  EXPECT_EQ(p.Wait(), 0) << p.Err();
  EXPECT_FALSE(p.HasDiag("main-window-shown")) << p.Err();
  EXPECT_FALSE(p.HasDiag("load-finished")) << p.Err();

  // A termination signal while the prompt is up ends the program the same way.
  TProcess q(pub.Path, x);
  ASSERT_TRUE(q.WaitDiag("password-prompt-shown")) << q.Err();
  q.Signal(SIGTERM);
  EXPECT_EQ(q.Wait(), 0) << q.Err();
  EXPECT_FALSE(q.HasDiag("main-window-shown")) << q.Err();
}

// --- The main window as the window manager sees it ----------------------------------------

struct TShapeCase {
  std::vector<std::string> Settings;
  bool Decorated;
  bool Resizable;
  bool Above;
  bool Maximized;
  const char* WindowType;  // _NET_WM_WINDOW_TYPE_...
  int Width, Height;       // client size; 0: the whole screen
};

TEST(MainWindow, SettingsShapeTheWindow) {
  const TShapeCase cases[] = {
      {{}, true, true, false, false, "NORMAL", 800, 600},
      {{"AppWindowWidth=100", "AppWindowHeight=50"}, true, true, false, false, "NORMAL", 300, 200},
      {{"AppBorderStyle=0", "AppWindowWidth=640", "AppWindowHeight=480"}, false, false, false, false, "NORMAL", 640, 480},
      {{"AppBorderStyle=1", "AppWindowWidth=640", "AppWindowHeight=480"}, true, false, false, false, "NORMAL", 640, 480},
      {{"AppBorderStyle=3", "AppWindowOrder=1", "AppWindowWidth=640", "AppWindowHeight=480"}, true, false, true, false, "DIALOG", 640, 480},
      {{"AppBorderStyle=4", "AppWindowWidth=640", "AppWindowHeight=480"}, true, false, false, false, "UTILITY", 640, 480},
      {{"AppBorderStyle=5", "AppWindowWidth=640", "AppWindowHeight=480"}, true, true, false, false, "UTILITY", 640, 480},
      {{"AppBorderStyle=9", "AppWindowWidth=640", "AppWindowHeight=480"}, true, true, false, false, "NORMAL", 640, 480},
      {{"AppWindowStyle=1", "AppBorderStyle=2", "AppWindowOrder=1"}, false, true, false, true, "NORMAL", 0, 0},
  };
  // Each case on a display and under a window manager of its own, all at once.
  SideBySide(std::size(cases), [&](std::size_t i) {
    const TShapeCase& c = cases[i];
    const std::string title = "Shape" + std::to_string(i + 1);
    std::vector<std::string> settings = c.Settings;
    settings.push_back("AppTitle=" + title);
    std::string label = title;
    for (const auto& s : c.Settings) label += " " + s;
    TPublication pub(kSite, settings);
    TXServer x(true);
    TProcess p(pub.Path, x);
    ASSERT_TRUE(p.WaitDiag("load-finished main")) << label << p.Err();
    const std::string w = x.WaitWindow("^" + title + "$");
    ASSERT_FALSE(w.empty()) << label;
    // The window manager settles the frame, the state, the size and the place after mapping,
    // each in its own time (a maximised window may carry its state before its new size): wait
    // until all that is checked below holds, or the bound has passed.
    WaitFor([&] {
      const std::string extents = x.Prop(w, "_NET_FRAME_EXTENTS"), state = x.Prop(w, "_NET_WM_STATE");
      const auto g = x.Geometry(w);
      const bool placed = c.Width ? g.Width == c.Width && g.Height == c.Height &&
                                        std::abs(g.X + g.Width / 2 - 640) <= 25 && std::abs(g.Y + g.Height / 2 - 512) <= 25
                                  : g.Width == 1280 && g.Height == 1024;
      return Contains(extents, "=") && !Contains(extents, "= 0, 0, 0, 0") == c.Decorated &&
             Contains(state, "_NET_WM_STATE_ABOVE") == c.Above &&
             Contains(state, "_NET_WM_STATE_MAXIMIZED_VERT") == c.Maximized && placed;
    });

    EXPECT_EQ(x.Title(w), title) << label;
    const std::string extents = x.Prop(w, "_NET_FRAME_EXTENTS");
    EXPECT_EQ(!Contains(extents, "= 0, 0, 0, 0"), c.Decorated) << label << ": " << extents;
    const std::string hints = x.Prop(w, "WM_NORMAL_HINTS");
    EXPECT_EQ(!Contains(hints, "maximum size"), c.Resizable) << label << ": " << hints;
    if (c.Resizable) {
      EXPECT_TRUE(Contains(hints, "minimum size: 300 by 200")) << label << ": " << hints;
    }
    const std::string state = x.Prop(w, "_NET_WM_STATE");
    EXPECT_EQ(Contains(state, "_NET_WM_STATE_ABOVE"), c.Above) << label << ": " << state;
    EXPECT_EQ(Contains(state, "_NET_WM_STATE_MAXIMIZED_VERT"), c.Maximized) << label << ": " << state;
    EXPECT_TRUE(Contains(x.Prop(w, "_NET_WM_WINDOW_TYPE"), std::string("_NET_WM_WINDOW_TYPE_") + c.WindowType))
        << label;
    EXPECT_TRUE(Contains(x.Prop(w, "_NET_WM_ICON"), "Icon (128 x 128)")) << label;

    const auto g = x.Geometry(w);
    if (c.Width) {
      EXPECT_EQ(g.Width, c.Width) << label;
      EXPECT_EQ(g.Height, c.Height) << label;
      // Centred on the desktop; GTK centres the client area before the frame is known, so the
      // caption bar's height may come on top.
      EXPECT_NEAR(g.X + g.Width / 2, 640, 25) << label;
      EXPECT_NEAR(g.Y + g.Height / 2, 512, 25) << label;
    } else {
      EXPECT_EQ(g.Width, 1280) << label;
      EXPECT_EQ(g.Height, 1024) << label;
    }
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << label;
  });
}

// --- Pop-ups, dialogs, shortcuts ----------------------------------------------------------

TEST(BrowserWindows, PopupsOpenAtTheMainWindowPlus15WithItsSizeAndCloseByScript) {
  std::map<std::string, std::string> site;
  site["index.html"] = Page("<script>setTimeout(() => window.open('pop.html'), 200)</script>");
  site["pop.html"] = Page(
      "<script>if (!sessionStorage.done) { sessionStorage.done = 1; setTimeout(() => window.open('pop2.html'), 200); }</script>"
      "<button id=c onclick='window.close()' style='width:100%;height:100%'>close</button>",
      "pop");
  // It closes itself once the test has measured all three windows and presses a key in each.
  site["pop2.html"] = Page("<script>addEventListener('keydown', () => window.close())</script>", "pop2");
  TPublication pub(site, {"AppTitle=Popups", "AppWindowWidth=700", "AppWindowHeight=500"});
  TXServer x(true);
  TProcess p(pub.Path, x);
  ASSERT_TRUE(p.WaitDiag("load-finished popup tvp://site/pop2.html")) << p.Err();
  std::vector<std::string> windows;
  WaitFor([&] { windows = x.Windows("^Popups$"); return windows.size() >= 3; });
  Sleep(300ms);  // a further pop-up would have shown by now
  windows = x.Windows("^Popups$");
  ASSERT_EQ(windows.size(), 3u) << p.Err();  // one pop-up per request
  auto main = x.Geometry(windows[0]);
  for (std::size_t i = 1; i < windows.size(); ++i) {
    auto pop = x.Geometry(windows[i]);
    // On a busy machine the window manager may still be placing the windows: let them settle.
    WaitFor([&] {
      main = x.Geometry(windows[0]);
      pop = x.Geometry(windows[i]);
      return pop.X == main.X + 15 && pop.Y == main.Y + 15;
    },
            5000ms);
    // A pop-up opened from a pop-up goes to the same place: the main window's plus 15, 15.
    EXPECT_EQ(pop.X, main.X + 15) << i;
    EXPECT_EQ(pop.Y, main.Y + 15) << i;
    EXPECT_EQ(pop.Width, main.Width) << i;
    EXPECT_EQ(pop.Height, main.Height) << i;
  }
  EXPECT_EQ(main.Width, 700);
  // window.close() in the second pop-up hides it; the main window stays.
  for (const std::string& window : windows) x.Keys(window, "x");
  EXPECT_TRUE(p.WaitDiag("window-closing popup")) << p.Err();
  EXPECT_TRUE(WaitFor([&] { return x.Windows("^Popups$").size() == 2; })) << p.Err();
  EXPECT_FALSE(p.Wait(300ms).has_value());
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
}

TEST(BrowserWindows, AlertCarriesTheCaptionAndScriptErrorsFollowTheSetting) {
  std::map<std::string, std::string> site;
  site["index.html"] = Page(
      "<script>undefinedFunction();</script><script>setTimeout(() => alert('hello'), 200)</script>");
  // Both settings side by side, each on a display of its own (the boxes are found by title).
  SideBySide(2, [&](std::size_t i) {
    const bool hide = i == 0;
    TPublication pub(site, {"AppTitle=Dialogs", std::string("HideJsErrors=") + (hide ? "1" : "0")});
    TXServer x(true);
    TProcess p(pub.Path, x);
    if (!hide) {
      ASSERT_TRUE(p.WaitDiag("dialog-shown script-error caption=Dialogs")) << p.Err();
      std::vector<std::string> boxes;
      WaitFor([&] { boxes = x.Windows("^Dialogs$"); return boxes.size() == 2; });
      ASSERT_EQ(boxes.size(), 2u);
      const std::string box = boxes.back();
      EXPECT_TRUE(Contains(x.Prop(box, "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_DIALOG"));
      x.Keys(box, "Return");  // Yes: go on running scripts
    }
    ASSERT_TRUE(p.WaitDiag("dialog-shown alert caption=Dialogs")) << p.Err();
    EXPECT_EQ(Contains(p.Err(), "script-error"), !hide) << p.Err();
    std::vector<std::string> boxes;
    WaitFor([&] { boxes = x.Windows("^Dialogs$"); return boxes.size() == 2; });
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(Contains(x.Prop(boxes.back(), "_NET_WM_ICON"), "Icon (128 x 128)"));
    x.Keys(boxes.back(), "Return");
    EXPECT_TRUE(WaitFor([&] { return x.Windows("^Dialogs$").size() == 1; }));
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
  });
}

TEST(BrowserWindows, KeyboardShortcutsReloadAndOpenTheCurrentPageInAPopup) {
  TPublication pub(kSite, {"AppTitle=Keys"});
  TXServer x(true);
  TProcess p(pub.Path, x);
  ASSERT_TRUE(p.WaitDiag("load-finished main tvp://site/index.html")) << p.Err();
  const std::string w = x.WaitWindow("^Keys$");
  auto count = [&](const std::string& what) { return Count(p.Err(), what); };
  x.Keys(w, "F5");
  EXPECT_TRUE(WaitFor([&] { return count("load-finished main tvp://site/index.html") == 2; })) << p.Err();
  x.Keys(w, "ctrl+r");
  EXPECT_TRUE(WaitFor([&] { return count("load-finished main tvp://site/index.html") == 3; })) << p.Err();
  x.Keys(w, "ctrl+n");
  EXPECT_TRUE(p.WaitDiag("load-finished popup tvp://site/index.html")) << p.Err();
  // Mapped by the window manager in its own time.
  EXPECT_TRUE(WaitFor([&] { return x.Windows("^Keys$").size() == 2; })) << x.Windows("^Keys$").size();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
}

// A page gets its keys first: one that takes F5, Ctrl+F or Alt+Left itself (its own reload, its
// own find) keeps the program's shortcut from acting; a page that leaves them alone gets the
// shortcut; Escape still closes the window whatever the page does with it.
TEST(BrowserWindows, ThePageGetsItsKeysFirstAndTheShortcutsWhatItLeaves) {
  const auto takes = [](const std::string& test, const std::string& then) {
    return Page("<input autofocus><script>addEventListener('keydown', e => { if (" + test +
                    ") { e.preventDefault(); location.href = '" + then + "'; } });</script>",
                then);
  };
  const std::map<std::string, std::string> site = {
      {"index.html", takes("e.key === 'F5'", "two.html")},
      {"two.html", takes("e.ctrlKey && e.key === 'f'", "three.html")},
      {"three.html", takes("e.altKey && e.key === 'ArrowLeft'", "four.html?from=three")},
      {"four.html", Page("<input autofocus><script>addEventListener('keydown', e => e.preventDefault());</script>")},
  };
  TPublication pub(site, {"AppTitle=Keys", "AppEscapeClose=1"});
  TXServer x(true);
  TProcess p(pub.Path, x);
  ASSERT_TRUE(p.WaitDiag("load-finished main tvp://site/index.html")) << p.Err();
  const std::string w = x.WaitWindow("^Keys$");
  auto count = [&](const std::string& what) { return Count(p.Err(), what); };
  x.Keys(w, "F5");
  ASSERT_TRUE(p.WaitDiag("load-finished main tvp://site/two.html")) << p.Err();
  x.Keys(w, "ctrl+f");
  ASSERT_TRUE(p.WaitDiag("load-finished main tvp://site/three.html")) << p.Err();
  x.Keys(w, "alt+Left");
  ASSERT_TRUE(p.WaitDiag("load-finished main tvp://site/four.html?from=three")) << p.Err();
  // Nothing of the program acted on them: no reload, no find dialog, no step back.
  EXPECT_EQ(count("load-finished main tvp://site/index.html"), 1u) << p.Err();
  EXPECT_EQ(count("load-finished main tvp://site/two.html"), 1u) << p.Err();
  EXPECT_EQ(count("load-finished main tvp://site/three.html"), 1u) << p.Err();
  EXPECT_TRUE(x.Windows("^Find").empty());
  // A page that prevents every key still closes on Escape.
  x.Keys(w, "Escape");
  EXPECT_EQ(p.Wait(), 0) << p.Err();
}

}  // namespace
}  // namespace tolvane::testing
