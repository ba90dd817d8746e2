// Audio and video of the publication in the real engine: clips made at test time by GStreamer's
// own elements, packed by the real packer, served through the scheme and the media path, played
// by WebKit's GStreamer player in a window under Xvfb.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "Runtime/Core/ExeHtmlSite.h"
#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Core/StreamedRequest.h"
#include "Runtime/Core/Settings.h"
#include "Shared/Core/InternetProtocol.h"
#include "Shared/Ui/Shell/GObjectPtr.h"
#include "Shared/Ui/Media/MediaServer.h"
#include "Shared/Ui/Media/MediaSupport.h"
#include "Shared/Ui/Browser/WebContext.h"
#include "MainLoopSupport.h"
#include "SchemeViewSupport.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::PumpUntil;

// Files in the folders where a media player could buffer to disk.
std::set<std::string> FilesIn(const std::vector<fs::path>& folders) {
  std::set<std::string> files;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file(ec)) files.insert(it->path().string());
  }
  return files;
}

// One raw HTTP exchange with the media path, made on another thread while the main loop runs
// (the server fetches content through the main thread).
std::string HttpExchange(const std::string& requestHead) {
  std::string reply;
  std::atomic<bool> done = false;
  std::thread client([&] {
    const auto socketClient = TGObjectPtr<GSocketClient>::Adopt(g_socket_client_new());
    const std::string base = TMediaServer::Shared().BaseUrl();  // http://127.0.0.1:PORT/...
    const std::string hostPort = base.substr(7, base.find('/', 7) - 7);
    const auto connection = TGObjectPtr<GSocketConnection>::Adopt(
        g_socket_client_connect_to_host(socketClient.Get(), hostPort.c_str(), 80, nullptr, nullptr));
    if (connection) {
      GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.Get()));
      g_output_stream_write_all(out, requestHead.data(), requestHead.size(), nullptr, nullptr, nullptr);
      GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection.Get()));
      char buffer[65536];
      gssize got = 0;
      while ((got = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr)) > 0)
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    done = true;
  });
  EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
  client.join();
  return reply;
}

class MediaTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Home = new testing::TempDir;
    setenv("HOME", Home->Path().c_str(), 1);
    setenv("XDG_CACHE_HOME", (Home->Path() / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (Home->Path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (Home->Path() / "config").c_str(), 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display (run under xvfb-run -a)";

    Files = new testing::TempDir;
    const fs::path site = Files->Path() / "site";
    const fs::path media = site / "media";
    fs::create_directories(media);
    // Two seconds of VP8 video with Vorbis sound, two seconds of 16-bit WAV.
    const auto gst = [](const std::string& pipeline) {
      const testing::RunResult r = testing::Run("gst-launch-1.0 -q " + pipeline);
      ASSERT_EQ(0, r.ExitCode) << pipeline << "\n"
                               << r.Err;
    };
    gst("videotestsrc num-buffers=50 ! video/x-raw,width=160,height=120,framerate=25/1 ! vp8enc deadline=1 "
        "! webmmux name=m ! filesink location=" +
        testing::ShellQuote((media / "clip.webm").string()) +
        " audiotestsrc num-buffers=86 samplesperbuffer=1024 ! audio/x-raw,rate=44100 ! vorbisenc ! m.");
    gst("videotestsrc num-buffers=50 pattern=ball ! video/x-raw,width=160,height=120,framerate=25/1 "
        "! vp8enc deadline=1 ! webmmux ! filesink location=" +
        testing::ShellQuote((media / "other.webm").string()));
    gst("audiotestsrc num-buffers=20 samplesperbuffer=2205 ! audio/x-raw,rate=22050,channels=1 ! wavenc "
        "! filesink location=" +
        testing::ShellQuote((media / "tone.wav").string()));
    testing::WriteFile(media / "subs.vtt", "WEBVTT\n\n00:00.000 --> 00:10.000\nHello from the subtitles\n");
    testing::WriteFile(media / "video.html",
                       "<!DOCTYPE html><title>Video</title>"
                       "<video id=\"v\" src=\"clip.webm\" loop muted>"
                       "<track default kind=\"subtitles\" srclang=\"en\" label=\"English\" src=\"subs.vtt\">"
                       "</video>");
    testing::WriteFile(media / "audio.html",
                       "<!DOCTYPE html><title>Audio</title>"
                       "<audio id=\"a\"><source src=\"tone.wav\" type=\"audio/wav\"></audio>");
    testing::WriteFile(site / "empty.html", "<!DOCTYPE html><title>Empty</title><p>no media</p>");

    Publication = Files->Path() / "pub";
    const testing::RunResult packed = testing::Run(
        testing::ShellQuote(testing::PackerPath().string()) + " pack " + testing::ShellQuote(site.string()) +
        " -o " + testing::ShellQuote(Publication.string()) +
        " --root site --index site/empty.html --runtime /bin/true");
    ASSERT_EQ(0, packed.ExitCode) << packed.Err;
  }

  static void TearDownTestSuite() {
    delete Files;
    delete Home;
  }

  void SetUp() override {
    TExeHtmlSite::TOpened opened = TExeHtmlSite::Open(Publication.string());
    ASSERT_TRUE(opened.Status.IsOk()) << opened.Status.Message();
    FSite = std::move(opened.Site);
    FProtocol = std::make_unique<TInternetProtocol>();
    FProtocol->SetProtocol("tvp");
    FProtocol->OnRequestStream = [this](TInternetProtocol&, const std::string& request,
                                        std::unique_ptr<TMemoryStream>& stream) {
      // Entries above 1 KiB come as deferred content, as large ones do in the window.
      stream = ResolveStreamedRequest(FSite->ZipFile(), "site", request, 1024).Stream;
    };
    TWebContext::Shared();
    FProtocol->SetActive(true);

    // A view set up as the browser windows are: the shared context, the media support.
    const auto content = TGObjectPtr<WebKitUserContentManager>::Adopt(webkit_user_content_manager_new());
    TMediaSupport::Install(content.Get());
    FSchemeView = std::make_unique<testing::TSchemeView>(content.Get());
    FView = FSchemeView->View();
  }

  void TearDown() override {
    FSchemeView.reset();
    FProtocol.reset();
    FSite.reset();
  }

  void Load(const std::string& url) { ASSERT_TRUE(FSchemeView->Load(url)) << url; }

  // Runs body as an async function in the page; its result as JSON (or "error: ...").
  std::string Js(const std::string& body) {
    const std::string wrapped =
        "const until = (test, what) => new Promise((ok, fail) => {"
        "  const end = Date.now() + 30000;"
        "  const poll = () => { if (test()) ok(); else if (Date.now() > end) fail(new Error('timed out: ' + what));"
        "                       else setTimeout(poll, 20); };"
        "  poll(); });"
        "const once = (el, name) => new Promise((ok, fail) => {"
        "  el.addEventListener(name, ok, { once: true });"
        "  el.addEventListener('error', () => fail(new Error('media error ' + (el.error && el.error.code))), { once: true }); });"
        "return JSON.stringify(await (async () => {" +
        body + "})());";
    const std::string text = testing::RunAsync(FView, wrapped, 60s);
    EXPECT_EQ(text.rfind("error: timed out", 0), std::string::npos) << body;
    return text;
  }

  static inline testing::TempDir* Home = nullptr;
  static inline testing::TempDir* Files = nullptr;
  static inline fs::path Publication;

  std::unique_ptr<TExeHtmlSite> FSite;
  std::unique_ptr<TInternetProtocol> FProtocol;
  std::unique_ptr<testing::TSchemeView> FSchemeView;
  WebKitWebView* FView = nullptr;
};

TEST_F(MediaTest, VideoFromMarkupPlaysSeeksLoopsAndShowsItsSubtitles) {
  const std::set<std::string> before = FilesIn({"/tmp", "/var/tmp", Home->Path()});
  Load("tvp://site/media/video.html");
  EXPECT_EQ("[true,\"tvp://site/media/clip.webm\"]",
            Js("const v = document.getElementById('v');"
               "await until(() => v.readyState >= 3, 'canplay');"
               "return [v.duration > 1.9 && v.duration < 2.2, v.currentSrc];"));
  // The whole clip can be sought.
  EXPECT_EQ("[1,0,true]",
            Js("const v = document.getElementById('v');"
               "return [v.seekable.length, v.seekable.start(0), Math.abs(v.seekable.end(0) - v.duration) < 0.05];"));
  EXPECT_EQ("true", Js("const v = document.getElementById('v'); await v.play();"
                       "await until(() => v.currentTime > 0.2, 'playing'); return !v.paused;"));
  EXPECT_EQ("true", Js("const v = document.getElementById('v'); v.pause();"
                       "const seeked = once(v, 'seeked'); v.currentTime = v.duration / 2; await seeked;"
                       "return Math.abs(v.currentTime - v.duration / 2) < 0.1;"));
  // Looping: from near the end the clip comes round to its start and goes on playing.
  EXPECT_EQ("[false,false]",
            Js("const v = document.getElementById('v');"
               "const seeked = once(v, 'seeked'); v.currentTime = v.duration - 0.3; await seeked;"
               "await v.play(); await until(() => v.currentTime < 1, 'loop');"
               "return [v.paused, v.ended];"));
  // The default track shows its cue with no script of the page.
  EXPECT_EQ("[\"showing\",\"Hello from the subtitles\"]",
            Js("const t = document.getElementById('v').textTracks[0];"
               "await until(() => t.activeCues && t.activeCues.length > 0, 'cue');"
               "return [t.mode, t.activeCues[0].text];"));
  // The player buffered in memory only. GStreamer's plug-in registry and the settings store
  // are the desktop's own files, written by any GStreamer or GTK program, and hold no content.
  std::set<std::string> written;
  for (const std::string& f : FilesIn({"/tmp", "/var/tmp", Home->Path()})) {
    if (before.count(f) || f.find("/gstreamer-1.0/registry.") != std::string::npos ||
        f.find("/dconf/user") != std::string::npos)
      continue;
    if (f.find("WebKit") != std::string::npos || f.rfind(Home->Path().string(), 0) == 0) written.insert(f);
  }
  EXPECT_EQ(std::set<std::string>{}, written);
}

TEST_F(MediaTest, AudioFromSourcesAndScriptPlaysAndSeeks) {
  Load("tvp://site/media/audio.html");
  EXPECT_EQ("[true,true]", Js("const a = document.getElementById('a'); await until(() => a.readyState >= 3, 'canplay');"
                              "await a.play(); await until(() => a.currentTime > 0.2, 'playing');"
                              "const seeked = once(a, 'seeked'); a.currentTime = a.duration / 2; await seeked;"
                              "return [Math.abs(a.duration - 2) < 0.05, Math.abs(a.currentTime - 1) < 0.1];"));
  // Addresses set by script: relative, absolute, through new Audio() and setAttribute.
  const char* const setters[] = {
      "const a = new Audio('tone.wav');",
      "const a = new Audio(); a.src = 'tvp://site/media/tone.wav';",
      "const a = document.createElement('audio'); a.setAttribute('src', '../media/tone.wav');"
      "document.body.append(a);",
      "const a = document.createElement('audio'); const s = document.createElement('source');"
      "s.src = 'tone.wav'; a.append(s); document.body.append(a);",
  };
  for (const char* setter : setters) {
    EXPECT_EQ("[true,\"tvp://site/media/tone.wav\"]",
              Js(std::string(setter) + "await a.play(); await until(() => a.currentTime > 0.1, 'playing');"
                                       "a.pause(); return [a.duration > 1.9, a.currentSrc];"))
        << setter;
  }
}

TEST_F(MediaTest, SourceChangedWhilePlayingAndReleasedWhenTheElementGoes) {
  Load("tvp://site/media/video.html");
  EXPECT_EQ("\"tvp://site/media/other.webm\"",
            Js("const v = document.getElementById('v'); await v.play();"
               "await until(() => v.currentTime > 0.2, 'playing');"
               "v.src = 'other.webm'; await v.play(); await until(() => v.currentTime > 0.2, 'playing again');"
               "return v.src;"));
  EXPECT_TRUE(PumpUntil([] { return TMediaServer::Shared().HeldEntries() == 1; }, 30s))
      << "the first clip is released once the player has left it";
  EXPECT_EQ("true", Js("document.getElementById('v').remove(); return true;"));
  EXPECT_TRUE(PumpUntil([] { return TMediaServer::Shared().HeldEntries() == 0; }, 30s));
  EXPECT_EQ(0u, TMediaServer::Shared().HeldBytes());
}

TEST_F(MediaTest, ForeignFramesGetNothingThroughTheMediaPath) {
  Load("tvp://site/empty.html");
  const std::string base = TMediaServer::Shared().BaseUrl();
  const std::string wrongToken = base.substr(0, base.rfind('/', base.size() - 2) + 1) + std::string(32, '0') + "/";
  // A frame of another origin (sandboxed, so its origin is unique): the page-side support is
  // not there, the scheme's address does not play, and the media path without its token holds
  // nothing.
  const std::string frame =
      "<script>"
      "const tryPlay = (src) => new Promise((ok) => { const v = document.createElement('video');"
      "  v.onloadedmetadata = () => ok('played'); v.onerror = () => ok('error'); v.src = src;"
      "  setTimeout(() => ok('nothing after 10 s'), 10000); });"
      "(async () => parent.postMessage([HTMLMediaElement.prototype.play.toString().includes('[native code]'),"
      "  await tryPlay('tvp://site/media/clip.webm'), await tryPlay('" +
      wrongToken +
      "site/media/clip.webm')], '*'))();"
      "</script>";
  EXPECT_EQ("[true,\"error\",\"error\"]",
            Js("const f = document.createElement('iframe');"
               "const got = new Promise((ok) => addEventListener('message', (e) => ok(e.data), { once: true }));"
               "f.sandbox = 'allow-scripts'; f.srcdoc = atob('" +
               [&] {
                 const TGCharPtr b64(g_base64_encode(reinterpret_cast<const guchar*>(frame.data()), frame.size()));
                 return std::string(b64.get());
               }() +
               "'); document.body.append(f); return await got;"));
}

TEST_F(MediaTest, MediaPathAnswersRangesForTokenHoldersOnly) {
  Load("tvp://site/empty.html");
  const std::string base = TMediaServer::Shared().BaseUrl();
  const std::string path = base.substr(base.find('/', 7));  // /TOKEN/
  const std::string wavSize = std::to_string(fs::file_size(Files->Path() / "site/media/tone.wav"));
  struct TCase {
    std::string Head;
    std::string StatusLine;
    std::string Expect;  // a line the reply must hold
  };
  const TCase cases[] = {
      {"GET " + path + "site/media/tone.wav HTTP/1.1\r\nRange: bytes=0-3\r\n\r\n", "HTTP/1.1 206",
       "Content-Range: bytes 0-3/" + wavSize},
      {"GET " + path + "site/media/subs.vtt HTTP/1.1\r\n\r\n", "HTTP/1.1 200", "Content-Type: text/vtt"},
      // Only media: pages and anything else are not there, whatever their spelling.
      {"GET " + path + "site/empty.html HTTP/1.1\r\n\r\n", "HTTP/1.1 404", ""},
      {"GET " + path + "site/empty%2Ehtml HTTP/1.1\r\n\r\n", "HTTP/1.1 404", ""},
      // A head that never ends the way HTTP says is dropped when the connection goes idle.
      {"GET " + path + "site/media/tone.wav HTTP/1.1\n\n", "", ""},
      {"GET " + path + "site/media/tone.wav?x=1 HTTP/1.1\r\nrange: bytes=-4\r\n\r\n", "HTTP/1.1 206", "Content-Length: 4"},
      {"HEAD " + path + "site/media/tone.wav HTTP/1.1\r\n\r\n", "HTTP/1.1 200", "Content-Type: audio/x-wav"},
      {"GET " + path + "site/media/tone.wav HTTP/1.1\r\nRange: bytes=999999999-\r\n\r\n", "HTTP/1.1 416",
       "Content-Range: bytes */" + wavSize},
      {"GET " + path + "tv-config HTTP/1.1\r\n\r\n", "HTTP/1.1 404", ""},
      {"GET " + path + "site/media/missing.wav HTTP/1.1\r\n\r\n", "HTTP/1.1 404", ""},
      {"GET /" + std::string(32, '0') + "/site/media/tone.wav HTTP/1.1\r\n\r\n", "HTTP/1.1 404", ""},
      {"GET /site/media/tone.wav HTTP/1.1\r\n\r\n", "HTTP/1.1 404", ""},
      {"POST " + path + "site/media/tone.wav HTTP/1.1\r\n\r\n", "HTTP/1.1 405", ""},
  };
  for (const TCase& c : cases) {
    const std::string reply = HttpExchange(c.Head);
    EXPECT_EQ(0u, reply.rfind(c.StatusLine, 0)) << c.Head << reply.substr(0, 200);
    EXPECT_NE(std::string::npos, reply.find(c.Expect)) << c.Head << reply.substr(0, 200);
  }
  // The first four bytes of a WAV file.
  const std::string reply = HttpExchange("GET " + path + "site/media/tone.wav HTTP/1.1\r\nRange: bytes=0-3\r\n\r\n");
  EXPECT_EQ("RIFF", reply.substr(reply.find("\r\n\r\n") + 4));
}

}  // namespace
}  // namespace tolvane
