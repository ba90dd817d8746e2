// The main window's file and media actions in the real window: links taken over for saving and
// running, files opened for page script, sounds from the archive; the desktop's default handler
// is a recorder of the test's own.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Core/ExeHtmlSite.h"
#include "Runtime/Ui/MainForm.h"
#include "Shared/Core/TemporalFiles.h"
#include "Shared/Core/TextRules.h"
#include "Shared/Ui/Bridge/ExtensionInstaller.h"
#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Browser/BrowserForm.h"
#include "Shared/Ui/Shell/GlobalMainForm.h"
#include "Shared/Ui/Browser/WebContext.h"
#include "Shared/Ui/Media/SoundPlayer.h"
#include "Shared/Ui/Shell/SysUtils.h"
#include "DesktopHandlerSupport.h"
#include "DialogSupport.h"
#include "LocalServerSupport.h"
#include "MainLoopSupport.h"
#include "MainWindowSupport.h"
#include "ShellTestSupport.h"

namespace tolvane {
namespace {

using namespace testing;
namespace fs = std::filesystem;

TRecordingHandler gHandler;  // before anything of GIO runs

std::string Wave(double seconds) {
  const std::uint32_t rate = 8000, samples = static_cast<std::uint32_t>(rate * seconds);
  const auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  const auto le16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  std::string data;
  for (std::uint32_t i = 0; i < samples; ++i) data += le16(static_cast<std::uint16_t>(8000 * std::sin(i / 5.0)));
  return "RIFF" + le32(36 + data.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(rate) +
         le32(rate * 2) + le16(2) + le16(16) + "data" + le32(data.size()) + data;
}

// Acts on dialogs from a timer: each runs a modal loop of its own inside the event that opened
// it, so the test's own code is not reached until it has closed. Each step waits for its
// condition, then for a few more ticks (GTK's file chooser settles after it is shown), then acts.
class TDialogScript {
public:
  TDialogScript() {
    FSource = g_timeout_add(
        50, +[](gpointer self) -> gboolean {
          static_cast<TDialogScript*>(self)->Tick();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  ~TDialogScript() { g_source_remove(FSource); }
  TDialogScript(const TDialogScript&) = delete;
  TDialogScript& operator=(const TDialogScript&) = delete;
  void Then(std::function<bool()> when, std::function<void()> act, int settleTicks = 6) {
    FSteps.push_back({std::move(when), std::move(act), settleTicks});
  }
  bool Done() const { return FNext == FSteps.size(); }

private:
  struct TStep {
    std::function<bool()> When;
    std::function<void()> Act;
    int Settle;
  };
  void Tick() {
    if (Done()) return;
    TStep& step = FSteps[FNext];
    if (!step.When()) return;
    if (step.Settle-- > 0) return;
    ++FNext;
    step.Act();
  }
  std::vector<TStep> FSteps;
  std::size_t FNext = 0;
  guint FSource = 0;
};

// Bytes that do not compress, so that the entry's stored data is as long as the file.
std::string Noise(std::size_t size, std::uint32_t seed) {
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1664525u + 1013904223u;
    out += static_cast<char>('a' + (seed >> 24) % 26);
  }
  return out;
}

class FileActionsTest : public TMainWindowTest {
protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    TApplication::SetTitle("Fileactionstest");
    TWebContext::Shared();
    // Written once for the whole run, before a test's own list of temporary files would take
    // it along when the test ends: a web process started by a later test loads it too.
    TExtensionInstaller::Directory();
    FTemporalFiles = std::make_unique<TTemporalFiles>();
    TemporalFiles = FTemporalFiles.get();
  }
  void TearDown() override {
    TSysUtils::StopCurrentSound();
    CloseMainWindow();
    TemporalFiles = nullptr;
    FTemporalFiles.reset();
    TFileActions::SetProgramDir("");
  }
  // damaged: site files added to the publication and then damaged in it.
  void Open(const std::vector<std::string>& settings, const std::string& more = "",
            const std::map<std::string, std::string>& damaged = {}) {
    const std::string page = Page(
        "<a id=save href=\"files/my file.zip\">save</a> <a id=run href=\"files/tool.exe\">run</a>"
        " <a id=missing href=\"files/missing.zip\">missing</a>" +
        more);
    std::map<std::string, std::string> files{{"index.html", page},
                                             {"files/my file.zip", FZipBytes},
                                             {"files/tool.exe", "#!/bin/sh\nprintf '%s' \"$0\" > '" + (FDir / "ran").string() + "'\n"},
                                             {"docs/readme.txt", "from the archive"},
                                             {"docs.v2/notes", "no extension"},
                                             {"sounds/tone.wav", Wave(0.3)},
                                             {"sounds/bad.wav", "not a wave"}};
    files.insert(damaged.begin(), damaged.end());
    CreateMainWindow(files, settings, [&](const fs::path& path) {
      // The damaged entries get a byte changed in their stored data.
      std::string bytes = ReadFile(path);
      for (const auto& [name, text] : damaged) DamageEntry(bytes, "site/" + name);
      WriteFile(path, bytes);
    });
    if (HasFatalFailure()) return;
    ShowAndLoad();
  }
  GtkWidget* SaveDialog() { return GTK_WIDGET(FForm->FileSaveDialog().Dialog()); }
  bool SaveDialogShown() { return SaveDialog() && gtk_widget_get_visible(SaveDialog()); }
  // Clicks a link of the page as a reader would (script's click() follows it the same way).
  void Click(const std::string& id) { Eval(View(), "document.getElementById('" + id + "').click(); 1"); }

  TempDir FDir;
  const std::string FZipBytes = std::string("PK\x03\x04 zip bytes \0\xFF end", 20);
  std::unique_ptr<TTemporalFiles> FTemporalFiles;
};

TEST_F(FileActionsTest, ASavedLinkIsWrittenWholeThenOpenedAndAReplacementIsAskedFirst) {
  Open({"ExtractFileExts=zip", "ExecuteFileExts=exe"});
  const std::string page = webkit_web_view_get_uri(View());
  const std::size_t base = gHandler.Opened().size();

  const fs::path saved = FDir / "copy.zip";
  {
    TDialogScript script;
    script.Then([&] { return SaveDialogShown(); }, [&] {
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(SaveDialog());
      // One filter, named as the extension in capitals.
      GSList* filters = gtk_file_chooser_list_filters(chooser);
      EXPECT_EQ(g_slist_length(filters), 1u);
      if (filters) {
        EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "ZIP");
      }
      g_slist_free(filters);
      EXPECT_EQ(FForm->FileSaveDialog().DefaultExt, "zip");
      // The typed name has no extension: the default one is added.
      gtk_file_chooser_set_current_folder(chooser, FDir.Path().c_str());
      gtk_file_chooser_set_current_name(chooser, "copy"); });
    script.Then([] { return true; }, [&] { gtk_dialog_response(GTK_DIALOG(SaveDialog()), GTK_RESPONSE_ACCEPT); });
    Click("save");
    ASSERT_TRUE(PumpUntil([&] { return script.Done() && gHandler.Opened().size() == base + 1; }));
  }
  EXPECT_EQ(gHandler.Opened()[base], saved.string());
  EXPECT_EQ(gHandler.Copy(base), FZipBytes);  // complete when it was opened
  EXPECT_EQ(ReadFile(saved), FZipBytes);
  EXPECT_EQ(webkit_web_view_get_uri(View()), page);  // the page stays
  EXPECT_FALSE(SaveDialogShown());
  for (const auto& entry : fs::directory_iterator(FDir.Path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".copy")) << entry.path();  // no leftovers
  }

  // The reader's own file of that name: the dialog starts with the last name, asks before
  // replacing, and a "no" writes nothing.
  WriteFile(saved, "the reader's own data");
  {
    TDialogScript script;
    script.Then([&] { return SaveDialogShown(); }, [&] {
      const TGCharPtr start(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(SaveDialog())));
      EXPECT_EQ(std::string(start ? start.get() : ""), saved.string());
      gtk_dialog_response(GTK_DIALOG(SaveDialog()), GTK_RESPONSE_ACCEPT); });
    script.Then([&] { return !MessageDialogs().empty(); },
                [&] { gtk_dialog_response(GTK_DIALOG(MessageDialogs()[0]), GTK_RESPONSE_CANCEL); });
    script.Then([&] { return MessageDialogs().empty() && SaveDialogShown(); },  // back to choosing
                [&] { gtk_dialog_response(GTK_DIALOG(SaveDialog()), GTK_RESPONSE_CANCEL); });
    Click("save");
    ASSERT_TRUE(PumpUntil([&] { return script.Done() && !SaveDialogShown(); }));
  }
  PumpFor(std::chrono::milliseconds(300));
  EXPECT_EQ(ReadFile(saved), "the reader's own data");
  EXPECT_EQ(gHandler.Opened().size(), base + 1);

  // Listed, but not in the archive: cancelled without a dialog.
  EXPECT_TRUE(FForm->HandleDownloableFiles("tvp://site/files/missing.zip"));
  EXPECT_FALSE(SaveDialogShown());
  EXPECT_FALSE(FForm->HandleDownloableFiles("tvp://site/files/MY%20FILE.ZIP"));
  EXPECT_FALSE(FForm->HandleDownloableFiles("http://example.invalid/a.zip"));
}

// Links are decided by their path: a same-page link whose fragment ends in a listed extension
// (rustdoc's "#method.zip") moves within the page, and a search form whose text ends in one
// submits; a listed file with a fragment is still saved.
TEST_F(FileActionsTest, SamePageLinksAndFormsWithAListedTextAreFollowed) {
  Open({"ExtractFileExts=zip"},
       "<a id=same href=\"#method.zip\">method</a>"
       "<form id=search action=\"index.html\"><input name=q value=\"notes.zip\"></form>"
       "<a id=part href=\"files/my%20file.zip#part\">part</a>"
       "<div style=\"height:3000px\"></div><h2 id=\"method.zip\">zip</h2>");
  const std::string page = webkit_web_view_get_uri(View());
  Click("same");
  ASSERT_TRUE(PumpUntil([&] { return Eval(View(), "location.hash") == "#method.zip"; }));
  EXPECT_EQ(webkit_web_view_get_uri(View()), page + "#method.zip");
  EXPECT_NE(Eval(View(), "String(window.scrollY)"), "0");

  Eval(View(), "document.getElementById('search').submit(); 1");
  ASSERT_TRUE(PumpUntil([&] {
    return Loaded(View()) && std::string(webkit_web_view_get_uri(View())) == page + "?q=notes.zip";
  }));
  EXPECT_FALSE(SaveDialogShown());

  TDialogScript script;
  script.Then([&] { return SaveDialogShown(); },
              [&] { gtk_dialog_response(GTK_DIALOG(SaveDialog()), GTK_RESPONSE_CANCEL); });
  Click("part");
  ASSERT_TRUE(PumpUntil([&] { return script.Done() && !SaveDialogShown(); }));
  EXPECT_EQ(webkit_web_view_get_uri(View()), page + "?q=notes.zip");
}

TEST_F(FileActionsTest, ARunLinkStartsAPrivateTemporaryProgram) {
  Open({"ExtractFileExts=", "ExecuteFileExts=exe"});
  const std::string page = webkit_web_view_get_uri(View());
  Click("run");
  const fs::path ran = FDir / "ran";
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(ran) && !ReadFile(ran).empty(); }));
  const std::string program = ReadFile(ran);
  EXPECT_EQ(FTemporalFiles->Files(), std::vector<std::string>{program});
  EXPECT_EQ(fs::path(program).parent_path().string() + "/", TSysUtils::GetTemporalDir());
  EXPECT_TRUE(program.ends_with(".exe"));
  struct stat st;
  ASSERT_EQ(lstat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_EQ(webkit_web_view_get_uri(View()), page);
  EXPECT_FALSE(SaveDialogShown());  // an empty save list lists nothing
  TemporalFiles = nullptr;
  FTemporalFiles.reset();
  EXPECT_FALSE(fs::exists(program));
}

TEST_F(FileActionsTest, OpenFileBesideTheProgramThenFromTheArchiveElseTheMessage) {
  const fs::path programDir = FDir / "book", outside = FDir / "outside.txt";
  WriteFile(programDir / "docs" / "manual.txt", "on disk");
  WriteFile(programDir / "docs" / "readme.txt", "on disk wins");
  WriteFile(outside, "outside");
  fs::create_symlink(FDir.Path(), programDir / "up");
  TFileActions::SetProgramDir(programDir.string() + "/");
  Open({});
  const std::size_t base = gHandler.Opened().size();  // other tests of this program opened these
  const auto opened = [&] { auto all = gHandler.Opened(); return std::vector<std::string>(all.begin() + base, all.end()); };

  EXPECT_TRUE(FForm->OpenFile("/docs/manual.txt/"));
  ASSERT_TRUE(PumpUntil([&] { return opened().size() == 1; }));
  EXPECT_EQ(opened()[0], (programDir / "docs/manual.txt").string());

  fs::remove(programDir / "docs" / "readme.txt");
  EXPECT_TRUE(FForm->OpenFile("docs/readme.txt"));
  ASSERT_TRUE(PumpUntil([&] { return opened().size() == 2; }));
  const std::string copy = opened()[1];
  EXPECT_EQ(gHandler.Copy(base + 1), "from the archive");
  EXPECT_TRUE(copy.ends_with(".txt")) << copy;
  EXPECT_EQ(fs::path(copy).filename().string().size(), 14u);
  ASSERT_EQ(FTemporalFiles->Files().size(), 1u);
  EXPECT_EQ(FTemporalFiles->Files()[0], copy);
  struct stat st;
  ASSERT_EQ(stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Again, with a file of that name planted by another user: a second copy from the archive,
  // under a new name.
  WriteFile(programDir / "docs" / "readme.txt", "planted");
  ASSERT_EQ(chown((programDir / "docs" / "readme.txt").c_str(), 65534, 65534), 0);
  EXPECT_TRUE(FForm->OpenFile("docs/readme.txt"));
  ASSERT_TRUE(PumpUntil([&] { return opened().size() == 3; }));
  EXPECT_NE(opened()[2], copy);
  EXPECT_EQ(gHandler.Copy(base + 2), "from the archive");
  // A dotted folder: the copy gets no extension (and is still written).
  EXPECT_TRUE(FForm->OpenFile("docs.v2/notes"));
  EXPECT_EQ(FTemporalFiles->Files().size(), 3u);
  EXPECT_EQ(ExtensionOf(fs::path(FTemporalFiles->Files()[2]).filename().string()), "");

  // Found nowhere, or outside the program's folder: the message with the path as given.
  for (const std::string& path : std::vector<std::string>{"nowhere.txt ", "../outside.txt", "up/outside.txt", "/" + outside.string()}) {
    std::vector<std::string> shown;
    {
      TDialogAnswerer answerer;
      EXPECT_FALSE(FForm->OpenFile(path)) << path;
      for (const auto& box : answerer.Seen)
        shown.push_back(box.Text + (box.Type == GTK_MESSAGE_OTHER ? "" : " (icon)") + " [" + box.Title + "]");
    }
    EXPECT_EQ(shown, std::vector<std::string>{"File \"" + path + "\" do not exists. [Fileactionstest]"});
  }
  PumpFor(std::chrono::milliseconds(300));
  ASSERT_TRUE(PumpUntil([&] { return opened().size() >= 4; }));
  EXPECT_EQ(opened().size(), 4u) << ::testing::PrintToString(opened());  // nothing outside was opened
}

TEST_F(FileActionsTest, SoundsPlayFromTheArchive) {
  Open({});
  TSoundPlayer& player = TSoundPlayer::Instance();
  EXPECT_TRUE(FForm->PlayWavSound("/sounds/tone.wav/", true));
  GstElement* looping = player.Pipeline();
  ASSERT_NE(looping, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return player.Repeats() >= 2; }));
  // Missing, or not a wave: false, no message, the looping sound goes on.
  EXPECT_FALSE(FForm->PlayWavSound("sounds/missing.wav", false));
  EXPECT_FALSE(FForm->PlayWavSound("sounds/bad.wav", false));
  EXPECT_EQ(player.Pipeline(), looping);
  EXPECT_TRUE(MessageDialogs().empty());
  const int repeats = player.Repeats();
  ASSERT_TRUE(PumpUntil([&] { return player.Repeats() > repeats; }));
  EXPECT_TRUE(TSysUtils::StopCurrentSound());
  EXPECT_EQ(player.Pipeline(), nullptr);
  EXPECT_TRUE(FForm->PlayWavSound("sounds/tone.wav", false));
  ASSERT_TRUE(PumpUntil([&] { return player.Pipeline() == nullptr; }));  // once, to its end
}

// A damaged entry is never handed on in part: saving, running, opening and playing it each tell
// the reader and write, start and play nothing.
TEST_F(FileActionsTest, DamagedEntriesAreNeitherSavedRunOpenedNorPlayed) {
  const std::string ran = (FDir / "ran-damaged").string();
  Open({"ExtractFileExts=zip", "ExecuteFileExts=exe"},
       "<a id=savebroken href=\"files/broken.zip\">s</a> <a id=runbroken href=\"files/broken.exe\">r</a>",
       {{"files/broken.zip", "PK\x03\x04" + Noise(300000, 1)},
        {"files/broken.exe", "#!/bin/sh\ntouch '" + ran + "'\n#" + Noise(300000, 2) + "\n"},
        {"docs/broken.txt", Noise(300000, 3)},
        {"sounds/broken.wav", Wave(0.3).substr(0, 44) + Noise(300000, 4)}});
  const std::size_t opened = gHandler.Opened().size();
  const std::string message = "\" can't be read. Error message: ";
  TSoundPlayer& player = TSoundPlayer::Instance();
  ASSERT_TRUE(FForm->PlayWavSound("sounds/tone.wav", true));
  GstElement* looping = player.Pipeline();

  const fs::path saved = FDir / "saved.zip";
  TDialogAnswerer answers;
  {
    TDialogScript script;
    script.Then([&] { return SaveDialogShown(); }, [&] {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(SaveDialog()), FDir.Path().c_str());
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(SaveDialog()), "saved.zip");
      gtk_dialog_response(GTK_DIALOG(SaveDialog()), GTK_RESPONSE_ACCEPT); });
    Click("savebroken");
    ASSERT_TRUE(PumpUntil([&] { return script.Done() && answers.Seen.size() == 1; }));
  }
  Click("runbroken");
  ASSERT_TRUE(PumpUntil([&] { return answers.Seen.size() == 2; }));
  EXPECT_FALSE(FForm->OpenFile("docs/broken.txt"));
  EXPECT_FALSE(FForm->PlayWavSound("/sounds/broken.wav", false));
  ASSERT_EQ(answers.Seen.size(), 4u);
  const std::string names[] = {"site/files/broken.zip", "site/files/broken.exe", "docs/broken.txt", "/sounds/broken.wav"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(answers.Seen[i].Text.starts_with("File \"" + names[i] + message)) << answers.Seen[i].Text;
    EXPECT_TRUE(answers.Seen[i].Text.ends_with(".")) << answers.Seen[i].Text;
  }
  EXPECT_FALSE(fs::exists(saved));
  EXPECT_TRUE(FTemporalFiles->Files().empty());
  EXPECT_EQ(player.Pipeline(), looping);  // the sound that played goes on
  PumpFor(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(ran));
  EXPECT_EQ(gHandler.Opened().size(), opened);
}

// A file nothing can open: the reader sees the system's reason.
TEST_F(FileActionsTest, AFileNothingOpensShowsTheSystemsReason) {
  const fs::path programDir = FDir / "book";
  WriteFile(programDir / "data.tolvane-unknown", std::string("\0\1\2", 3));
  TFileActions::SetProgramDir(programDir.string() + "/");
  Open({});
  TDialogAnswerer answers;
  EXPECT_TRUE(FForm->OpenFile("data.tolvane-unknown"));
  ASSERT_EQ(answers.Seen.size(), 1u);
  const std::string start = "File \"data.tolvane-unknown\" can't be opened. Error message: ";
  EXPECT_TRUE(answers.Seen[0].Text.starts_with(start) && answers.Seen[0].Text.size() > start.size() + 1) << answers.Seen[0].Text;
}

TEST_F(FileActionsTest, PageScriptOpensFilesAndPlaysSoundsThroughTheBridge) {
  const fs::path programDir = FDir / "book", outside = FDir / "outside.txt";
  WriteFile(programDir / "docs" / "manual.txt", "on disk");
  WriteFile(outside, "outside");
  TFileActions::SetProgramDir(programDir.string() + "/");
  Open({});
  const std::size_t base = gHandler.Opened().size();

  Eval(View(), "external.appOpenFile('/docs/manual.txt'); external.appOpenFile('docs/readme.txt'); 1");
  ASSERT_TRUE(PumpUntil([&] { return gHandler.Opened().size() == base + 2; }));
  EXPECT_EQ(gHandler.Opened()[base], (programDir / "docs/manual.txt").string());
  EXPECT_EQ(gHandler.Copy(base + 1), "from the archive");
  EXPECT_EQ(FTemporalFiles->Files(), std::vector<std::string>{gHandler.Opened()[base + 1]});

  // Nowhere, above the program's folder, and an absolute path: each a message, nothing opened.
  std::vector<std::string> shown;
  const std::string absolute = outside.string();
  {
    TDialogAnswerer answerer;
    Eval(View(),
         "external.appOpenFile('nowhere.pdf'); external.appOpenFile('../outside.txt');"
         " external.appOpenFile('" +
             absolute + "'); 1");
    EXPECT_TRUE(PumpUntil([&] { return answerer.Seen.size() >= 3; }, std::chrono::seconds(40))) << answerer.Seen.size();
    for (const auto& box : answerer.Seen) shown.push_back(box.Text);
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"File \"nowhere.pdf\" do not exists.",
                                             "File \"../outside.txt\" do not exists.",
                                             "File \"" + absolute + "\" do not exists."}));
  PumpFor(std::chrono::milliseconds(300));
  EXPECT_EQ(gHandler.Opened().size(), base + 2);

  TSoundPlayer& player = TSoundPlayer::Instance();
  Eval(View(), "external.appPlayWav('sounds/tone.wav', true); 1");
  ASSERT_TRUE(PumpUntil([&] { return player.Repeats() >= 2; }));
  Eval(View(), "external.appStopWav(); 1");
  ASSERT_TRUE(PumpUntil([&] { return player.Pipeline() == nullptr; }));
  Eval(View(), "external.appPlayWav('/sounds/tone.wav/'); 1");
  ASSERT_TRUE(PumpUntil([&] { return player.Pipeline() != nullptr; }));
  EXPECT_FALSE(player.Looping());
  ASSERT_TRUE(PumpUntil([&] { return player.Pipeline() == nullptr; }));  // once, to its end
}

// A document of another origin that tries one way to a listed entry, named by its query (else
// by how), then asks its server for /done?way so that the test knows the try is over.
std::string ForeignPage(const std::string& how) {
  return R"(<!DOCTYPE html><html><body>
<a id=run href="tvp://site/files/tool.exe">run</a> <a id=save href="tvp://site/files/my%20file.zip">save</a>
<script>
  const how = location.search.slice(1) || ')" +
         how + R"(';
  const entry = 'tvp://site/files/tool.exe';
  const frame = (src, sandbox) => {
    const f = document.createElement('iframe');
    if (sandbox) f.setAttribute('sandbox', sandbox);
    f.src = src;
    document.body.appendChild(f);
  };
  try {
    if (how == 'click') document.getElementById('run').click();
    if (how == 'save') document.getElementById('save').click();
    if (how == 'location') location.href = entry;
    if (how == 'top') top.location = entry;
    if (how == 'open') window.open(entry);
    if (how == 'opener') opener.location = entry;
    if (how == 'meta') document.write('<meta http-equiv=refresh content="0;url=' + entry + '">');
    if (how == 'redirect') location.href = '/302';
    if (how == 'nested') frame('/nested?location');
    if (how == 'sandboxed') frame('/sandboxed?open', 'allow-scripts allow-popups');
    if (how == 'reaim') {
      const w = window.open('tvp://site/index.html');
      setTimeout(() => { try { w.location = entry; } catch (e) {} }, 300);
    }
  } catch (e) {}
  if (how != 'meta' && how != 'redirect' && how != 'location')
    setTimeout(() => fetch('/done?' + how), 800);
</script></body></html>)";
}

// Navigations to the listed entries that a browser let through; the test stops them there.
struct TPassedLinks {
  std::vector<std::string> Urls;
  void Watch(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) -> gboolean {
                       if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                       const std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(
                           webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision))));
                       if (!url.starts_with("tvp://site/files/")) return FALSE;
                       static_cast<TPassedLinks*>(self)->Urls.push_back(url);
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }),
                     this);
  }
};

TEST_F(FileActionsTest, ForeignPagesCannotSaveOrRunListedEntries) {
  TLocalServer server(ForeignPage(""));
  server.Redirects["/302"] = "tvp://site/files/tool.exe";
  Open({"ExtractFileExts=zip", "ExecuteFileExts=exe"});
  TPassedLinks passed;
  passed.Watch(View());
  const auto tried = [&](const std::string& how) {
    return std::find(server.Requests.begin(), server.Requests.end(), "/done?" + how) != server.Requests.end();
  };
  // A foreign frame inside a publication page, by every way it has, each in a frame of its own
  // and all at once: the frames are independent documents. The ways that leave the frame's
  // document cannot report back: for those the test waits a while after their frames loaded.
  const std::vector<std::string> reporting = {"click", "save", "top", "open", "nested", "sandboxed"},
                                 leaving = {"meta", "redirect", "location"};
  std::string frames;
  for (const auto* ways : {&reporting, &leaving})
    for (const std::string& how : *ways)
      frames += "{ const f = document.createElement('iframe'); f.src = '" + server.Url + "?" + how +
                "'; document.body.appendChild(f); }";
  Eval(View(), frames + " 1");
  for (const std::string& how : leaving)
    ASSERT_TRUE(PumpUntil([&] { return std::count(server.Requests.begin(), server.Requests.end(), "/foreign.html?" + how) == 1; })) << how;
  PumpFor(std::chrono::milliseconds(800));
  for (const std::string& how : reporting) ASSERT_TRUE(PumpUntil([&] { return tried(how); })) << how;
  ASSERT_TRUE(PumpUntil([&] { return std::count(server.Requests.begin(), server.Requests.end(), "/nested?location") == 1; }));
  // Shown at the top of the main window, and in a pop-up the publication opened for it.
  for (const std::string how : {"click", "save", "open", "reaim"}) {
    FForm->BrowserForm()->Navigate(server.Url + "?" + how);
    ASSERT_TRUE(PumpUntil([&] { return tried(how) && Loaded(View()); })) << how;
    server.Requests.clear();
  }
  const TGCharPtr data(g_uri_escape_string(ForeignPage("click").c_str(), nullptr, FALSE));
  FForm->BrowserForm()->Navigate("data:text/html," + std::string(data.get()));
  PumpFor(std::chrono::milliseconds(800));
  FForm->BrowserForm()->Navigate("tvp://site/index.html");
  ASSERT_TRUE(PumpUntil([&] { return Loaded(View()) && webkit_web_view_get_uri(View()) == std::string("tvp://site/index.html"); }));
  // Three pop-ups at once, each a foreign page of its own.
  Eval(View(), "for (const how of ['click', 'open', 'opener']) window.open('" + server.Url + "?' + how); 1");
  for (const std::string how : {"click", "open", "opener"}) ASSERT_TRUE(PumpUntil([&] { return tried(how); })) << how;
  for (const auto& popup : TBrowserForm::Popups()) passed.Watch(popup->WebBrowser);
  PumpFor(std::chrono::milliseconds(500));
  EXPECT_EQ(passed.Urls, std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(FDir / "ran"));
  EXPECT_FALSE(SaveDialogShown());
  EXPECT_TRUE(FTemporalFiles->Files().empty());

  // The publication's own links, scripts and pop-ups still run and save listed entries, also on
  // a page that holds a foreign frame.
  Eval(View(), "window.open('files/tool.exe'); 1");
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(FDir / "ran") && !ReadFile(FDir / "ran").empty(); }));
  fs::remove(FDir / "ran");
  Click("run");
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(FDir / "ran") && !ReadFile(FDir / "ran").empty(); }));
  fs::remove(FDir / "ran");
  Eval(View(), "location.href = 'files/tool.exe'; 1");
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(FDir / "ran") && !ReadFile(FDir / "ran").empty(); }));
  EXPECT_EQ(passed.Urls, std::vector<std::string>{});
}

// A document of another origin that tries one way to make the engine save a file, named by its
// query, then asks its server for /done?way.
const char kForeignDownloadPage[] = R"(<!DOCTYPE html><html><body><script>
  const how = location.search.slice(1);
  const save = (href, name) => {
    const a = document.createElement('a');
    a.href = href;
    a.download = name;
    document.body.appendChild(a);
    a.click();
  };
  try {
    if (how == 'attachment') location.href = '/file';
    if (how == 'attribute') save('/page', 'attribute.txt');
    if (how == 'data') save('data:text/plain,x', 'data.txt');
    if (how == 'blob') save(URL.createObjectURL(new Blob(['x'])), 'blob.txt');
  } catch (e) {}
  setTimeout(() => fetch('/done?' + how), 800);
</script></body></html>)";

// The downloads the engine starts, saved into the test's folder: their addresses, and the files
// they went as far as creating.
struct TDownloads {
  explicit TDownloads(fs::path folder) : Folder(std::move(folder)) {
    fs::create_directories(Folder);
    g_signal_connect(TWebContext::Shared(), "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer data) {
                       auto* self = static_cast<TDownloads*>(data);
                       self->Started.push_back(webkit_uri_request_get_uri(webkit_download_get_request(download)));
                       g_signal_connect(download, "decide-destination", G_CALLBACK(+[](WebKitDownload* download, const char* name, gpointer data) -> gboolean {
                                          const fs::path to = static_cast<TDownloads*>(data)->Folder / name;
                                          webkit_download_set_destination(download, ("file://" + to.string()).c_str());
                                          return TRUE;
                                        }),
                                        self);
                       g_signal_connect(download, "created-destination", G_CALLBACK(+[](WebKitDownload*, const char* to, gpointer data) {
                                          static_cast<TDownloads*>(data)->Written.push_back(to);
                                        }),
                                        self);
                     }),
                     this);
  }
  ~TDownloads() { g_signal_handlers_disconnect_by_data(TWebContext::Shared(), this); }
  fs::path Folder;
  std::vector<std::string> Started, Written;
};

// No foreign document makes the program write a file: not a frame inside a publication page by
// any way it has, nor a foreign page at the top of the window, nor an address of another origin
// that a publication page frames and that answers with a file. The publication's own page still
// downloads what it navigates to.
TEST_F(FileActionsTest, ForeignPagesCannotMakeTheProgramWriteFiles) {
  TLocalServer server(kForeignDownloadPage);
  server.Attachments["/file"] = "evil.sh";
  Open({});
  TDownloads downloads(FDir / "downloads");
  const auto tried = [&](const std::string& how) {
    return std::find(server.Requests.begin(), server.Requests.end(), "/done?" + how) != server.Requests.end();
  };
  // Each way in a frame of its own, all at once, and a frame of the file itself.
  const std::vector<std::string> ways = {"attachment", "attribute", "data", "blob"};
  std::string frames;
  for (const std::string& how : ways)
    frames += "{ const f = document.createElement('iframe'); f.src = '" + server.Url + "?" + how +
              "'; document.body.appendChild(f); }";
  Eval(View(), frames + "{ const f = document.createElement('iframe'); f.src = '" +
                   server.Url.substr(0, server.Url.rfind('/')) + "/file'; document.body.appendChild(f); } 1");
  for (const std::string& how : ways) ASSERT_TRUE(PumpUntil([&] { return tried(how); })) << how;
  ASSERT_TRUE(PumpUntil([&] { return std::count(server.Requests.begin(), server.Requests.end(), "/file") == 2; }));
  server.Requests.clear();
  for (const std::string how : {"attachment", "attribute"}) {
    FForm->BrowserForm()->Navigate(server.Url + "?" + how);
    ASSERT_TRUE(PumpUntil([&] { return tried(how); })) << how;
  }
  PumpFor(std::chrono::milliseconds(500));
  EXPECT_EQ(downloads.Written, std::vector<std::string>{});
  EXPECT_TRUE(fs::is_empty(downloads.Folder));

  FForm->BrowserForm()->Navigate("tvp://site/index.html");
  ASSERT_TRUE(PumpUntil([&] { return Loaded(View()) && webkit_web_view_get_uri(View()) == std::string("tvp://site/index.html"); }));
  Eval(View(), "location.href = '" + server.Url.substr(0, server.Url.rfind('/')) + "/file'; 1");
  ASSERT_TRUE(PumpUntil([&] { return downloads.Written.size() == 1; })) << downloads.Started.size();
  EXPECT_TRUE(downloads.Written[0].ends_with("/evil.sh")) << downloads.Written[0];
}

// Where the engine extension cannot load (its folder gone, or nothing may run from a folder the
// program can write), the window cannot hear of foreign frames: every page is taken to hold one.
// Here the page's process ends and its new one starts after the extension's folder went.
TEST_F(FileActionsTest, WithoutTheEngineExtensionAForeignFrameStillSavesNothing) {
  TLocalServer server(kForeignDownloadPage);
  Open({});
  ASSERT_EQ(Eval(View(), "typeof window.external.appIsRuntime"), "function");
  const fs::path extension = TExtensionInstaller::Directory();
  const fs::path away = extension.string() + ".away";
  fs::rename(extension, away);
  struct TPutBack {
    fs::path From, To;
    ~TPutBack() { fs::rename(From, To); }
  } putBack{away, extension};
  webkit_web_view_terminate_web_process(View());
  FForm->BrowserForm()->Navigate("tvp://site/index.html");
  ASSERT_TRUE(PumpUntil([&] { return Loaded(View()) && webkit_web_view_get_uri(View()) == std::string("tvp://site/index.html"); }));
  ASSERT_EQ(Eval(View(), "typeof window.external"), "undefined");
  TDownloads downloads(FDir / "downloads");
  Eval(View(), "{ const f = document.createElement('iframe'); f.src = '" + server.Url +
                   "?attribute'; document.body.appendChild(f); } 1");
  ASSERT_TRUE(PumpUntil([&] { return std::count(server.Requests.begin(), server.Requests.end(), "/done?attribute") == 1; }));
  PumpFor(std::chrono::milliseconds(500));
  EXPECT_EQ(downloads.Started.size(), 1u);
  EXPECT_EQ(downloads.Written, std::vector<std::string>{});
}

// A foreign document may not open windows unasked; the publication may.
TEST_F(FileActionsTest, OnlyThePublicationOpensWindowsWithoutAClick) {
  TLocalServer server("<!DOCTYPE html><script>window.open('/other'); setTimeout(() => fetch('/done'), 500);</script>");
  Open({});
  FForm->BrowserForm()->Navigate(server.Url);
  ASSERT_TRUE(PumpUntil([&] { return std::count(server.Requests.begin(), server.Requests.end(), "/done"); }));
  EXPECT_TRUE(TBrowserForm::Popups().empty());
  EXPECT_EQ(std::count(server.Requests.begin(), server.Requests.end(), "/other"), 0);
  FForm->BrowserForm()->Navigate("tvp://site/index.html");
  ASSERT_TRUE(PumpUntil([&] { return Loaded(View()) && webkit_web_view_get_uri(View()) == std::string("tvp://site/index.html"); }));
  Eval(View(), "window.open('" + server.Url + "'); 1");
  ASSERT_TRUE(PumpUntil([&] { return TBrowserForm::Popups().size() == 1; }));
}

}  // namespace
}  // namespace tolvane
