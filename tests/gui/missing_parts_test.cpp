// The real runtime on a machine where GStreamer plugins are missing (a plugin folder of this
// machine's plugins with some left out, and a registry of its own): the reader is told once,
// when a page's video loads and when a sound is played, what is missing and where it comes from.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Shared/Ui/Media/MissingParts.h"
#include "ShellTestSupport.h"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

std::string Wave() {
  const auto le32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  const auto le16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  const std::string data(1600, '\0');  // 0.1 s of silence, 16-bit mono at 8 kHz
  return "RIFF" + le32(36 + data.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(16000) +
         le16(2) + le16(16) + "data" + le32(data.size()) + data;
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(MissingParts, TheReaderIsToldOnceWhatAVideoAndASoundNeed) {
  TempDir dir;
  // A VP8 video, made while every plugin is there.
  const fs::path video = dir / "clip.webm";
  const RunResult made = testing::Run("gst-launch-1.0 -q videotestsrc num-buffers=10 ! vp8enc ! webmmux ! filesink location=" +
                                      ShellQuote(video.string()));
  ASSERT_EQ(made.ExitCode, 0) << made.Err;
  // This machine's plugins without the VP8 decoders and the WAV parser.
  const fs::path plugins = dir / "plugins";
  fs::create_directories(plugins);
  const RunResult found = testing::Run("pkg-config --variable=pluginsdir gstreamer-1.0");
  const fs::path system = found.Out.substr(0, found.Out.find('\n'));
  for (const auto& entry : fs::directory_iterator(system)) {
    const std::string name = entry.path().filename().string();
    if (name == "libgstvpx.so" || name == "libgstlibav.so" || name == "libgstwavparse.so") continue;
    fs::create_symlink(entry.path(), plugins / name);
  }

  // The page's video loads at once; a sound plays twice a little later.
  TPublication pub({{"index.html", Page("<video src='clip.webm' preload=auto></video><script>"
                                        "setTimeout(() => { external.appPlayWav('a.wav'); external.appPlayWav('a.wav') }, 1000)"
                                        "</script>")},
                    {"clip.webm", ReadFile(video)},
                    {"a.wav", Wave()}},
                   {"AppTitle=Parts Book"});
  TXServer x(false);
  TProcess p(pub.Path, x,
             {{"GST_PLUGIN_SYSTEM_PATH_1_0", plugins.string()}, {"GST_REGISTRY_1_0", (dir / "registry.bin").string()}});
  // Boxes carry the program's title (from its file name); each is answered as it comes.
  const auto answerBoxes = [&] {
    for (const std::string& box : x.Windows("^Shelltest$")) x.Keys(box, "Return");
  };
  ASSERT_TRUE(WaitFor([&] { answerBoxes(); return p.HasDiag("VP8/VP9 video decoder"); }, 30000ms)) << p.Err();
  EXPECT_TRUE(p.HasDiag(
      "message-box Shelltest: The audio or video of this page cannot be played: GStreamer's "
      "VP8/VP9 video decoder (gstreamer1.0-plugins-good or gstreamer1.0-libav) is not installed "
      "on this computer."))
      << p.Err();
  ASSERT_TRUE(WaitFor([&] { answerBoxes(); return p.HasDiag("Sounds cannot be played"); })) << p.Err();
  EXPECT_TRUE(p.HasDiag(
      "message-box Shelltest: Sounds cannot be played: GStreamer's \"wavparse\" is not installed "
      "on this computer (on Debian and Ubuntu: gstreamer1.0-plugins-good)."))
      << p.Err();
  // Answered, the second play says nothing more, nor does the video again.
  for (int i = 0; i < 10; ++i) {
    answerBoxes();
    Sleep(200ms);
  }
  EXPECT_EQ(Count(p.Err(), "message-box"), 2) << p.Err();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.Err();
}

TEST(MissingParts, WhatIsAskedWhileAnotherThreadStartsGStreamerFindsEveryPlugin) {
  // A fresh plugin list, so that the start reads every plugin (a while); what is asked on
  // another thread meanwhile must wait for it: a sound's start on the main thread once made a
  // page's video report this machine's Vorbis decoder missing.
  TempDir dir;
  ASSERT_FALSE(gst_is_initialized());
  setenv("GST_REGISTRY_1_0", (dir / "registry.bin").c_str(), 1);
  std::thread sound([] { TMissingParts::MissingSoundElements(); });
  while (!gst_is_initialized()) std::this_thread::yield();  // the other start has begun
  const std::vector<std::string> missing = TMissingParts::MissingMediaParts("video/webm");
  sound.join();
  EXPECT_EQ(missing, std::vector<std::string>{});
  EXPECT_EQ(TMissingParts::MissingMediaParts("video/webm"), std::vector<std::string>{});  // all there
}

TEST(MissingParts, ALibraryThatCannotLoadOrLacksAFunctionIsShownInAWindow) {
  // The engine's library shadowed by a broken one: the loader cannot use it, as if it were
  // missing. And a libsodium of the right name without a single function (an older or other
  // build, say): the runtime must be stopped at start by the loader, not by a crash at the first
  // call.
  TempDir broken;
  WriteFile(broken / "libwebkit2gtk-4.1.so.0", "");
  const struct {
    fs::path Libs;
    std::string Said;
  } cases[] = {
      {broken.Path(), "libwebkit2gtk-4.1.so.0"},
      {RuntimePath().parent_path() / "tests/stub-sodium", "undefined symbol: "},
  };
  TPublication pub({{"index.html", Page("<p>never shown</p>")}}, {"AppTitle=Parts Book"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Said);
    TXServer x(false);
    TProcess p(pub.Path, x, {{"LD_LIBRARY_PATH", c.Libs.string()}});
    const std::string box = x.WaitWindow("^Shelltest$");
    ASSERT_FALSE(box.empty()) << p.Err();
    EXPECT_TRUE(p.Err().starts_with("tolvane-runtime: ")) << p.Err();
    EXPECT_NE(p.Err().find(c.Said), std::string::npos) << p.Err();
    EXPECT_FALSE(p.Wait(500ms).has_value());  // the box waits for the reader
    x.Keys(box, "Return");
    EXPECT_EQ(p.Wait(), 127);
    EXPECT_TRUE(x.Windows("^Parts Book$").empty());
  }
}

}  // namespace
}  // namespace tolvane::testing
