// The system utilities on the real desktop libraries: GIO's default handler (a test handler of
// our own), GStreamer with whatever sink the machine has (a fake one without a sound device),
// Pango, and the file system.
#include <gtk/gtk.h>
#include <gst/gst.h>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/wait.h>
#include <signal.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "Shared/Ui/Media/SoundPlayer.h"
#include "Shared/Ui/Shell/SysUtils.h"
#include "DesktopHandlerSupport.h"
#include "MainLoopSupport.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

testing::TRecordingHandler gHandler;  // before anything of GIO runs

// A RIFF/WAVE image in memory: 16-bit mono at 8 kHz, a sine tone of the given length.
std::shared_ptr<TMemoryStream> Wave(double seconds) {
  const std::uint32_t rate = 8000, samples = static_cast<std::uint32_t>(rate * seconds);
  const auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  const auto le16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  std::string data;
  for (std::uint32_t i = 0; i < samples; ++i) data += le16(static_cast<std::uint16_t>(8000 * std::sin(i / 5.0)));
  const std::string wav = "RIFF" + le32(36 + data.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(1) +
                          le32(rate) + le32(rate * 2) + le16(2) + le16(16) + "data" + le32(data.size()) + data;
  auto stream = std::make_shared<TMemoryStream>();
  stream->Write(wav);
  return stream;
}

// Watches a pipeline's end: set once the object is finalised.
struct TGoneWatch {
  explicit TGoneWatch(GstElement* e) {
    g_object_weak_ref(
        G_OBJECT(e), +[](gpointer gone, GObject*) { *static_cast<bool*>(gone) = true; }, &Gone);
  }
  bool Gone = false;
};

class SoundTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr)); }
  void TearDown() override { TSysUtils::StopCurrentSound(); }
  TSoundPlayer& Player() { return TSoundPlayer::Instance(); }
};

TEST_F(SoundTest, PlaysOnceWithTheClockThenLetsGo) {
  auto sound = Wave(0.8);
  std::weak_ptr<TMemoryStream> block = sound;
  ASSERT_TRUE(TSysUtils::PlaySoundFromStream(sound, false));
  sound.reset();  // the caller lets go: the player keeps the block
  ASSERT_NE(Player().Pipeline(), nullptr);
  EXPECT_FALSE(block.expired());
  TGoneWatch watch(Player().Pipeline());
  // The position moves on while the call has long returned.
  ASSERT_TRUE(testing::PumpUntil([&] { return Player().Position() > 0; }));
  const std::int64_t first = Player().Position();
  ASSERT_TRUE(testing::PumpUntil([&] { return Player().Position() > first || !Player().Pipeline(); }));
  // Played to its end once: the pipeline goes with the block, and nothing repeated.
  ASSERT_TRUE(testing::PumpUntil([&] { return watch.Gone; }));
  EXPECT_EQ(Player().Pipeline(), nullptr);
  EXPECT_TRUE(block.expired());
}

TEST_F(SoundTest, LoopsWithoutEndUntilStopped) {
  auto sound = Wave(0.2);
  std::weak_ptr<TMemoryStream> block = sound;
  ASSERT_TRUE(TSysUtils::PlaySoundFromStream(std::move(sound), true));
  EXPECT_TRUE(Player().Looping());
  TGoneWatch watch(Player().Pipeline());
  ASSERT_TRUE(testing::PumpUntil([&] { return Player().Repeats() >= 3; }));
  EXPECT_FALSE(watch.Gone);
  EXPECT_TRUE(TSysUtils::StopCurrentSound());
  EXPECT_TRUE(watch.Gone);
  EXPECT_EQ(Player().Pipeline(), nullptr);
  EXPECT_TRUE(block.expired());
  EXPECT_TRUE(TSysUtils::StopCurrentSound());  // nothing plays: nothing happens
}

TEST_F(SoundTest, ANewSoundReplacesTheOneThatPlaysBadDataChangesNothing) {
  auto first = Wave(0.3);
  std::weak_ptr<TMemoryStream> firstBlock = first;
  ASSERT_TRUE(TSysUtils::PlaySoundFromStream(std::move(first), true));
  TGoneWatch firstGone(Player().Pipeline());
  ASSERT_TRUE(testing::PumpUntil([&] { return Player().Position() > 0; }));

  // Not a wave: refused at once, the looping sound goes on.
  auto text = std::make_shared<TMemoryStream>();
  text->Write("ID3 not a wave at all");
  EXPECT_FALSE(TSysUtils::PlaySoundFromStream(text, false));
  EXPECT_FALSE(TSysUtils::PlaySoundFromStream(nullptr, false));
  EXPECT_FALSE(firstGone.Gone);
  EXPECT_EQ(text.use_count(), 1);

  ASSERT_TRUE(TSysUtils::PlaySoundFromStream(Wave(1.0), false));
  EXPECT_TRUE(firstGone.Gone);
  EXPECT_TRUE(firstBlock.expired());
  EXPECT_FALSE(Player().Looping());
  ASSERT_TRUE(testing::PumpUntil([&] { return Player().Position() > 0; }));
}

std::shared_ptr<TMemoryStream> FileStream(const fs::path& path) {
  auto stream = std::make_shared<TMemoryStream>();
  stream->Write(testing::ReadFile(path));
  return stream;
}

// Every kind of wave a reader's files hold, made by sox: each plays to its end.
TEST_F(SoundTest, EveryWaveKindPlays) {
  struct TCase {
    const char* Encoding;
    int Rate;
    int Channels;
  };
  const TCase cases[] = {
      {"-e unsigned-integer -b 8", 11025, 1},
      {"-e signed-integer -b 16", 44100, 2},
      {"-e signed-integer -b 24", 48000, 1},
      {"-e signed-integer -b 32", 22050, 2},
      {"-e floating-point -b 32", 44100, 1},
      {"-e floating-point -b 64", 8000, 2},
      {"-e mu-law", 8000, 1},
      {"-e a-law", 16000, 2},
      {"-e ima-adpcm", 22050, 1},
      {"-e ms-adpcm", 44100, 2},
  };
  testing::TempDir dir;
  for (const TCase& c : cases) {
    const std::string what = std::string(c.Encoding) + " " + std::to_string(c.Rate) + " Hz x" + std::to_string(c.Channels);
    const fs::path file = dir / "tone.wav";
    const auto made = testing::Run("sox -n -r " + std::to_string(c.Rate) + " -c " + std::to_string(c.Channels) + " " +
                                   c.Encoding + " " + testing::ShellQuote(file.string()) + " synth 0.25 sine 440");
    ASSERT_EQ(made.ExitCode, 0) << what << ": " << made.Err;
    ASSERT_TRUE(TSysUtils::PlaySoundFromStream(FileStream(file), false)) << what;
    ASSERT_NE(Player().Pipeline(), nullptr) << what;
    TGoneWatch watch(Player().Pipeline());
    std::int64_t reached = 0;
    ASSERT_TRUE(testing::PumpUntil([&] {
      reached = std::max(reached, Player().Position());
      return watch.Gone;
    })) << what;
    EXPECT_GT(reached, 0) << what;  // it played, and did not only end in an error
  }
}

// A wave of a kind nothing decodes is refused, and the sound that plays goes on.
TEST_F(SoundTest, AnUnplayableWaveLeavesThePlayingSoundAlone) {
  ASSERT_TRUE(TSysUtils::PlaySoundFromStream(Wave(0.3), true));
  GstElement* looping = Player().Pipeline();
  auto unknown = Wave(0.3);
  std::string bytes(unknown->View());
  bytes[20] = '\x34';  // the format tag: 0x1234, no such codec
  bytes[21] = '\x12';
  auto odd = std::make_shared<TMemoryStream>();
  odd->Write(bytes);
  EXPECT_FALSE(TSysUtils::PlaySoundFromStream(odd, false));
  EXPECT_EQ(Player().Pipeline(), looping);
  EXPECT_TRUE(Player().Looping());
  const int repeats = Player().Repeats();
  ASSERT_TRUE(testing::PumpUntil([&] { return Player().Repeats() > repeats; }));
}

// A private PulseAudio daemon with a null sink, in a folder of its own; Server() is empty when
// the daemon cannot start on this machine.
class TPulseServer {
public:
  TPulseServer() {
    FServer = "unix:" + (FDir / "native").string();
    fs::permissions(FDir.Path(), fs::perms::owner_all);
    FPid = fork();
    if (FPid == 0) {
      setenv("XDG_RUNTIME_DIR", FDir.Path().c_str(), 1);
      setenv("HOME", FDir.Path().c_str(), 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      const std::string socket = "module-native-protocol-unix auth-anonymous=1 socket=" + (FDir / "native").string();
      execlp("pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
             "-L", "module-null-sink", "-L", socket.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100 && FPid > 0; ++i) {
      if (Pactl("info").ExitCode == 0) return;
      int status;
      if (waitpid(FPid, &status, WNOHANG) == FPid) break;  // it gave up
      std::this_thread::sleep_for(100ms);
    }
    FServer.clear();
  }
  ~TPulseServer() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
  }
  TPulseServer(const TPulseServer&) = delete;
  TPulseServer& operator=(const TPulseServer&) = delete;
  const std::string& Server() const { return FServer; }
  testing::RunResult Pactl(const std::string& command) const {
    return testing::Run("PULSE_SERVER=" + testing::ShellQuote(FServer) + " pactl " + command + " 2>&1");
  }
  // Whether this process has a stream playing into the server.
  bool PlaysInto() const {
    return Pactl("list sink-inputs").Out.find("application.process.id = \"" + std::to_string(getpid()) + "\"") !=
           std::string::npos;
  }

private:
  testing::TempDir FDir;
  std::string FServer;
  pid_t FPid = -1;
};

// With a real sound server, a playing wave is a stream of this program, and goes when stopped.
TEST_F(SoundTest, PlaysIntoARealSoundServer) {
  TPulseServer pulse;
  if (pulse.Server().empty()) GTEST_SKIP() << "the PulseAudio daemon cannot start on this machine";
  setenv("PULSE_SERVER", pulse.Server().c_str(), 1);
  testing::TempDir dir;
  const fs::path file = dir / "law.wav";
  ASSERT_EQ(testing::Run("sox -n -r 8000 -c 1 -e mu-law " + testing::ShellQuote(file.string()) + " synth 0.3 sine 440").ExitCode, 0);
  ASSERT_TRUE(TSysUtils::PlaySoundFromStream(FileStream(file), true));
  EXPECT_TRUE(testing::PumpUntil([&] { return pulse.PlaysInto(); })) << pulse.Pactl("list sink-inputs").Out;
  ASSERT_TRUE(testing::PumpUntil([&] { return Player().Repeats() >= 2; }));
  TSysUtils::StopCurrentSound();
  EXPECT_TRUE(testing::PumpUntil([&] { return !pulse.PlaysInto(); }));
  unsetenv("PULSE_SERVER");
}

TEST_F(SoundTest, ABrokenWaveIsRefused) {
  auto broken = std::make_shared<TMemoryStream>();
  broken->Write(std::string("RIFF\x10\0\0\0WAVEjunkjunkjunk", 23));
  EXPECT_FALSE(TSysUtils::PlaySoundFromStream(broken, false));
  EXPECT_EQ(Player().Pipeline(), nullptr);
  EXPECT_EQ(broken.use_count(), 1);
}

TEST(ShellOpen, ProgramsRunDirectlyDocumentsGoToTheirHandler) {
  testing::TempDir dir;
  const fs::path program = dir / "tool", marker = dir / "args";
  testing::WriteFile(program, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > '" + marker.string() +
                                  ".part'\n"
                                  "mv '" +
                                  marker.string() + ".part' '" + marker.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);
  ASSERT_TRUE(TSysUtils::ShellOpen(program.string(), "one 'two three' \"$HOME\""));
  ASSERT_TRUE(testing::PumpUntil([&] { return fs::exists(marker); }));
  EXPECT_EQ(testing::ReadFile(marker), "[one][two three][$HOME]");  // split, never expanded
  EXPECT_FALSE(TSysUtils::ShellOpen(program.string(), "'unbalanced"));

  const fs::path doc = dir / "notes.txt", folder = dir / "folder";
  testing::WriteFile(doc, "text");
  fs::create_directory(folder);
  // One at a time: two handlers started together may record in either order.
  ASSERT_TRUE(TSysUtils::ShellOpen(doc.string(), ""));
  ASSERT_TRUE(testing::PumpUntil([&] { return gHandler.Opened().size() >= 1; }));
  ASSERT_TRUE(TSysUtils::ShellOpen(folder.string(), ""));
  ASSERT_TRUE(testing::PumpUntil([&] { return gHandler.Opened().size() >= 2; }));
  EXPECT_EQ(gHandler.Opened(), (std::vector<std::string>{doc.string(), folder.string()}));

  // Nothing opens these: each says why, in the system's words.
  const auto reason = [](const fs::path& path) { return TSysUtils::ShellOpen(path.string(), "").Error; };
  EXPECT_NE(reason(dir / "missing.txt"), "");
  EXPECT_NE(TSysUtils::ShellOpen("", "").Error, "");
  testing::WriteFile(dir / "data.tolvane-unknown", std::string("\0\1\2", 3));
  EXPECT_NE(reason(dir / "data.tolvane-unknown"), "");  // no handler
  EXPECT_NE(TSysUtils::ShellOpen(program.string(), "'unbalanced").Error, "");
  // A program without its run bit (as saved files are) cannot start: its handler opens it, and
  // when there is none, the reason is why the program did not start.
  const fs::path script = dir / "saved.txt", binary = dir / "saved.tolvane-unknown";
  testing::WriteFile(script, "#!/bin/sh\necho ran > '" + (dir / "ran").string() + "'\n");
  testing::WriteFile(binary, std::string("\x7F"
                                         "ELF\2\1\1",
                                         7));
  for (const auto& p : {script, binary}) fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(TSysUtils::ShellOpen(script.string(), ""));
  ASSERT_TRUE(testing::PumpUntil([&] { return gHandler.Opened().size() >= 3; }));
  EXPECT_EQ(gHandler.Opened().back(), script.string());
  EXPECT_FALSE(fs::exists(dir / "ran"));
  const std::string why = reason(binary);
  EXPECT_NE(why.find("Permission denied"), std::string::npos) << why;
}

TEST(SysUtils, FoldersNamesAndPaths) {
  const std::string temp = TSysUtils::GetTemporalDir();
  EXPECT_EQ(temp, std::string(g_get_tmp_dir()) + "/");
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(TSysUtils::GetComputerNetName(), host);
  EXPECT_EQ(TSysUtils::GetUserFromWindows(), getpwuid(geteuid())->pw_name);
  for (const std::string& dir : {TSysUtils::GetUserDesktopDirPath(), TSysUtils::GetUserDocumentsDirPath(),
                                 TSysUtils::GetUserAppDataDirPath()}) {
    EXPECT_TRUE(dir.ends_with("/")) << dir;
  }
  EXPECT_EQ(TSysUtils::GetUserAppDataDirPath(), std::string(g_get_user_data_dir()) + "/");

  const std::string cwd = fs::current_path().string();
  const struct { std::string Path, Parent; } cases[] = {
      {"/a/b/c", "/a/b/"},
      {"/a/b/c/", "/a/b/"},
      {"/a/./b//c/../d", "/a/b/"},
      {"/a", "/"},
      {"/", "/"},
      {"rel", cwd + "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Parent, TSysUtils::GetParentDirPath(c.Path)) << c.Path;
}

TEST(SysUtils, RemoveUtf8MarkInPlace) {
  testing::TempDir dir;
  const fs::path marked = dir / "m.txt", plain = dir / "p.txt", tiny = dir / "t.txt";
  testing::WriteFile(marked, "\xEF\xBB\xBFhello");
  testing::WriteFile(plain, "hello");
  testing::WriteFile(tiny, "\xEF\xBB");
  TSysUtils::RemoveUTFBoomFromFile(marked.string());
  EXPECT_EQ(testing::ReadFile(marked), "hello");
  TSysUtils::RemoveUTFBoomFromFile(plain.string());
  EXPECT_EQ(testing::ReadFile(plain), "hello");
  EXPECT_THROW(TSysUtils::RemoveUTFBoomFromFile(tiny.string()), std::runtime_error);
  EXPECT_EQ(testing::ReadFile(tiny), "\xEF\xBB");
  EXPECT_THROW(TSysUtils::RemoveUTFBoomFromFile((dir / "missing").string()), std::system_error);
}

TEST(SysUtils, SizeOfFiles) {
  testing::TempDir dir;
  testing::WriteFile(dir / "b.txt", "12345");
  testing::WriteFile(dir / "a.txt", "123");
  testing::WriteFile(dir / "c.dat", "1");
  fs::create_directory(dir / "sub");
  // Larger than 4 GiB without writing it: a sparse file.
  const fs::path big = dir / "big.bin";
  testing::WriteFile(big, "");
  fs::resize_file(big, (std::uintmax_t{5} << 30) + 7);
  const std::string d = dir.Path().string() + "/";
  const struct {
    std::string Path;
    std::int64_t Size;
  } cases[] = {
      {d + "b.txt", 5},
      {d + "missing", -1},
      {d + "sub", 0},
      {d + "sub/", 0},
      {d + "*.txt", 3},  // the first match by name
      {d + "?.dat", 1},
      {d + "*.none", -1},
      {d + "big.bin", (std::int64_t{5} << 30) + 7},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Size, TSysUtils::GetSizeOfFile(c.Path)) << c.Path;
}

TEST(SysUtils, FontWidthGrowsWithTextAndSize) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  PangoFontDescription* small = pango_font_description_from_string("Sans 10");
  PangoFontDescription* large = pango_font_description_from_string("Sans 20");
  EXPECT_EQ(TSysUtils::TrueFontWidth(small, ""), 0);
  const int one = TSysUtils::TrueFontWidth(small, "Lighthouse");
  EXPECT_GT(one, 0);
  EXPECT_GT(TSysUtils::TrueFontWidth(small, "Lighthouse Lighthouse"), one);
  EXPECT_GT(TSysUtils::TrueFontWidth(large, "Lighthouse"), one);
  EXPECT_GT(TSysUtils::TrueFontWidth(small, "WWWW"), TSysUtils::TrueFontWidth(small, "iiii"));
  pango_font_description_free(small);
  pango_font_description_free(large);
}

TEST(SysUtils, ValidFilePaths) {
  testing::TempDir dir;
  testing::WriteFile(dir / "file.txt", "x");
  const std::string d = dir.Path().string();
  const struct {
    std::string Path;
    bool Valid;
  } cases[] = {
      {d + "/new/name.txt", true},
      {"relative/name", true},
      {"/", true},
      {d + "/", true},
      {d + "/" + std::string(255, 'a'), true},
      {d + "/" + std::string(256, 'a'), false},
      {d + "/a//b", false},
      {"", false},
      {std::string("a\0b", 3), false},
      {d + "/file.txt/inside", false},  // a file where a folder is needed
      {d + "/file.txt/", false},
      {d + "/file.txt", true},
      {d + "/<odd>:|*?.txt", true},  // every byte but "/" and NUL is allowed here
  };
  for (const auto& c : cases) EXPECT_EQ(c.Valid, TSysUtils::IsValidFilePath(c.Path)) << c.Path;
}

}  // namespace
}  // namespace tolvane
