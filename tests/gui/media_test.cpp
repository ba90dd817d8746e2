// Audio and video of the publication in the real engine: clips made at test time by GStreamer's
// own elements, packed by the real packer, served through the scheme and the media path, played
// by WebKit's GStreamer player in a window under Xvfb.
#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "BuildConfig.h"
#include "Runtime/Core/AccessPassword.h"
#include "Runtime/Core/ExeHtmlSite.h"
#include "Runtime/Core/SealedEntry.h"
#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Core/StreamedRequest.h"
#include "Runtime/Core/Settings.h"
#include "Shared/Core/InternetProtocol.h"
#include "Tools/Pack/ConfigText.h"
#include "Tools/Pack/ZipWriter.h"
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

// Files where a media player could buffer to disk: the folders of this process (its home and
// its temporary folder inside it) with everything below them, and the machine's temporary
// folders themselves. Not what lies in other folders there: other programs on the machine (the
// tests beside this one) write their own engines' caches there at any time.
std::set<std::string> FilesIn(const fs::path& home) {
  std::set<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(home, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file(ec)) files.insert(it->path().string());
  for (const char* shared : {"/tmp", "/var/tmp"}) {
    for (auto it = fs::directory_iterator(shared, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
      if (it->is_regular_file(ec)) files.insert(it->path().string());
  }
  return files;
}

// "127.0.0.1:PORT" of the media path.
std::string MediaPathHostPort() {
  const std::string base = TMediaServer::Shared().BaseUrl();  // http://127.0.0.1:PORT/TOKEN/
  return base.substr(7, base.find('/', 7) - 7);
}

// "/TOKEN/": what the media path's addresses start with.
std::string MediaPathTokenPath() {
  const std::string base = TMediaServer::Shared().BaseUrl();
  return base.substr(base.find('/', 7));
}

// A whole request for the sound of the test site, as a client on a plain socket sends it.
std::string ToneRequest() { return "GET " + MediaPathTokenPath() + "site/media/tone.wav HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// One raw HTTP exchange with the media path, made on another thread while the main loop runs
// (the server fetches content through the main thread).
std::string HttpExchange(const std::string& requestHead) {
  std::string reply;
  std::atomic<bool> done = false;
  // HTTP/1.1 names the host; the engine always does.
  std::string head = requestHead;
  if (const std::size_t line = head.find("\r\n"); line != std::string::npos) head.insert(line + 2, "Host: 127.0.0.1\r\n");
  std::thread client([&] {
    const auto socketClient = TGObjectPtr<GSocketClient>::Adopt(g_socket_client_new());
    const std::string hostPort = MediaPathHostPort();
    const auto connection = TGObjectPtr<GSocketConnection>::Adopt(
        g_socket_client_connect_to_host(socketClient.Get(), hostPort.c_str(), 80, nullptr, nullptr));
    if (connection) {
      GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection.Get()));
      g_output_stream_write_all(out, head.data(), head.size(), nullptr, nullptr, nullptr);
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

// A text track of some 300 KB, which compresses well.
std::string LongTrack() {
  std::string text = "WEBVTT\n\n";
  for (int i = 0; text.size() < 300000; ++i)
    text += std::to_string(i) + "\n00:00:" + std::to_string(i % 60 + 10) + ".000 --> 00:01:00.000\nLine " + std::to_string(i * 7919 % 1000) + "\n\n";
  return text;
}

// The reply's head and body.
std::pair<std::string, std::string> Split(const std::string& reply) {
  const std::size_t end = reply.find("\r\n\r\n");
  if (end == std::string::npos) return {reply, ""};
  return {reply.substr(0, end + 2), reply.substr(end + 4)};
}

class MediaTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // GStreamer's list of this machine's plugins, kept in the build tree for every run of these
    // tests: in the fresh home below each run would otherwise scan every plugin again.
    setenv("GST_REGISTRY_1_0", (testing::RuntimePath().parent_path() / "test-gstreamer-registry.bin").c_str(), 1);
    Home = new testing::TempDir;
    setenv("HOME", Home->Path().c_str(), 1);
    setenv("XDG_CACHE_HOME", (Home->Path() / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (Home->Path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (Home->Path() / "config").c_str(), 1);
    fs::create_directories(Home->Path() / "tmp");
    setenv("TMPDIR", (Home->Path() / "tmp").c_str(), 1);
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
    testing::WriteFile(media / "long.vtt", LongTrack());  // packed deflated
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
                                        std::unique_ptr<TServedContent>& stream) {
      // Entries above 1 KiB come as deferred content, as large ones do in the window.
      stream = ResolveStreamedRequest(FSite->ZipFile(), "site", request, 1024).TakeContent();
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
  const std::set<std::string> before = FilesIn(Home->Path());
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
  // Looping: from near the end the clip comes round to its start and goes on playing. The
  // engine's player may leave the ready state at HAVE_CURRENT_DATA after a seek of a clip that
  // is wholly loaded, while it plays and loops on; play()'s promise then waits for a 'playing'
  // that comes only after some later loop, or never. So the playing is read from the clip's
  // time: back under a second, then on past 0.2 s of the new round; a refused play() still fails.
  EXPECT_EQ("[false,false,null]",
            Js("const v = document.getElementById('v');"
               "const seeked = once(v, 'seeked'); v.currentTime = v.duration - 0.3; await seeked;"
               "let refused = null; v.play().catch((e) => { refused = e.name; });"
               "await until(() => v.currentTime < 1, 'loop');"
               "await until(() => !v.seeking && v.currentTime > 0.2 && v.currentTime < 1.5, 'playing on');"
               "return [v.paused, v.ended, refused];"));
  // The default track shows its cue with no script of the page.
  EXPECT_EQ("[\"showing\",\"Hello from the subtitles\"]",
            Js("const t = document.getElementById('v').textTracks[0];"
               "await until(() => t.activeCues && t.activeCues.length > 0, 'cue');"
               "return [t.mode, t.activeCues[0].text];"));
  // The player buffered in memory only. GStreamer's plug-in registry and the settings store
  // are the desktop's own files, written by any GStreamer or GTK program, and hold no content;
  // nor does the engine extension that the program writes for the engine.
  std::set<std::string> written;
  for (const std::string& f : FilesIn(Home->Path())) {
    if (before.count(f) || f.find("/gstreamer-1.0/registry.") != std::string::npos ||
        f.find("/dconf/user") != std::string::npos || f.ends_with("/libtolvane-bridge.so"))
      continue;
    // A publication's own data folder (a process test running beside this one) is not the player's.
    if (f.find("/tolvane/") != std::string::npos && f.rfind(Home->Path().string(), 0) != 0) continue;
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
  // A clip deep inside markup added in pieces within one task plays without any play().
  EXPECT_EQ("true", Js("const d = document.createElement('div'), p = document.createElement('p');"
                       "p.innerHTML = '<span><audio preload=\"auto\" src=\"tone.wav\"></audio></span>';"
                       "document.body.append(d); d.append(p); const a = p.querySelector('audio');"
                       "await until(() => a.readyState >= 1, 'metadata'); return a.duration > 1.9;"));
}

TEST_F(MediaTest, SourceChangedWhilePlayingAndReleasedWhenTheElementGoes) {
  Load("tvp://site/media/video.html");
  EXPECT_EQ("\"tvp://site/media/other.webm\"",
            Js("const v = document.getElementById('v'); await v.play();"
               "await until(() => v.currentTime > 0.2, 'playing');"
               "v.src = 'other.webm'; await v.play(); await until(() => v.currentTime > 0.2, 'playing again');"
               "return v.src;"));
  EXPECT_EQ("true", Js("document.getElementById('v').remove(); return true;"));
  // Nothing of the clips stays with the server once the player has left them.
  EXPECT_TRUE(PumpUntil([] { return TMediaServer::Shared().ActiveResponses() == 0; }, 30s));
  EXPECT_EQ(0u, TMediaServer::Shared().BytesInFlight());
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
  const std::string path = MediaPathTokenPath();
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

// Large entries are read from the offset a range asks for, whatever holds them: a deflated
// entry of the packed publication, and sealed entries of a protected one. A sealed chunk that
// does not open ends the body before its stated length, with no byte of it sent.
TEST_F(MediaTest, RangesOfDeflatedAndSealedEntriesCarryTheirOwnBytes) {
  Load("tvp://site/empty.html");
  const std::string path = MediaPathTokenPath();
  const auto get = [&](const std::string& name, const std::string& range) {
    return Split(HttpExchange("GET " + path + name + " HTTP/1.1\r\n" + (range.empty() ? "" : "Range: bytes=" + range + "\r\n") + "\r\n"));
  };
  const std::string track = LongTrack();
  ASSERT_TRUE(FSite->ZipFile().OpenReader(FSite->ZipFile().FindFile("site/media/long.vtt")));
  auto [head, body] = get("site/media/long.vtt", "150000-150099");
  EXPECT_NE(std::string::npos, head.find("Content-Range: bytes 150000-150099/" + std::to_string(track.size()))) << head;
  EXPECT_TRUE(body == track.substr(150000, 100)) << body;

  // A protected publication whose video spans several sealed chunks; one more copy of it has
  // its third chunk changed.
  const std::size_t chunk = std::size_t{1} << TSealedEntry::kChunkShift;
  std::string video(4 * chunk + 1000, '\0');
  unsigned seed = 1;
  for (char& c : video) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);  // not compressible
  const TAccessPassword::TNewKey made = TAccessPassword::NewKey("media", {1024, 1});
  TZipWriter writer(build::kArchivePassword);
  TZipWriter::TEntryOptions sealed;
  sealed.Transform = [&](std::string_view name, std::string_view bytes) { return TSealedEntry::Seal(name, bytes, made.Key); };
  writer.Add("site/clip.webm", video, 1700000000, sealed);
  writer.Add("site/damaged.webm", video, 1700000000, sealed);
  writer.Add(kProtectedSettingsEntry, EncodeConfigText("[Tolvane]\r\nRootDirName=site\r\nAppPassword=" + made.Setting), 1700000000, sealed);
  writer.Add("tv-config", EncodeConfigText("[Tolvane]\r\nAppPassword=" + made.Setting), 1700000000);
  std::string archive = writer.Finish();
  const std::size_t damaged = archive.find("site/damaged.webm") + std::strlen("site/damaged.webm");
  archive[damaged + TSealedEntry::kHeaderSize + 2 * (chunk + TSealedEntry::kTagSize) + 7] ^= 1;
  TExeHtmlSite::TOpened opened = TExeHtmlSite::FromArchive(std::move(archive));
  ASSERT_TRUE(opened.Status.IsOk()) << opened.Status.Message();
  ASSERT_EQ(TExtractResult::Ok, opened.Site->Unlock(made.Key));
  const TExeHtmlSite& protectedSite = *opened.Site;
  FProtocol->OnRequestStream = [&](TInternetProtocol&, const std::string& request, std::unique_ptr<TServedContent>& stream) {
    stream = ResolveStreamedRequest(protectedSite.ZipFile(), "site", request, 1024).TakeContent();
  };

  const std::string size = std::to_string(video.size());
  const struct {
    std::string Range;
    std::string Status;
    std::uint64_t First, Count;
  } cases[] = {
      {"", "200", 0, video.size()},
      {std::to_string(chunk + 5) + "-" + std::to_string(3 * chunk), "206", chunk + 5, 2 * chunk - 4},  // mid-chunk, across chunks
      {"-1", "206", video.size() - 1, 1},                                                              // the last byte
      {std::to_string(video.size() - 1) + "-" + std::to_string(video.size() + 100), "206", video.size() - 1, 1},
      {std::to_string(video.size()) + "-", "416", 0, 0},  // past the end
  };
  for (const auto& c : cases) {
    std::tie(head, body) = get("site/clip.webm", c.Range);
    EXPECT_EQ(0u, head.rfind("HTTP/1.1 " + c.Status, 0)) << c.Range << "\n"
                                                         << head;
    EXPECT_NE(std::string::npos, head.find("Content-Length: " + std::to_string(c.Count) + "\r\n")) << c.Range << "\n"
                                                                                                   << head;
    EXPECT_TRUE(body == video.substr(c.First, c.Count)) << c.Range << ": " << body.size() << " bytes";
  }
  EXPECT_NE(std::string::npos, get("site/clip.webm", std::to_string(video.size()) + "-").first.find("Content-Range: bytes */" + size));
  std::tie(head, body) = Split(HttpExchange("HEAD " + path + "site/clip.webm HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(0u, head.rfind("HTTP/1.1 200", 0)) << head;
  EXPECT_NE(std::string::npos, head.find("Content-Length: " + size + "\r\n")) << head;
  EXPECT_EQ("", body);

  for (const std::string range : {"", "100-"}) {
    std::tie(head, body) = get("site/damaged.webm", range);
    const std::uint64_t first = range.empty() ? 0 : 100;
    EXPECT_NE(std::string::npos, head.find("Content-Length: " + std::to_string(video.size() - first) + "\r\n")) << head;
    EXPECT_EQ(2 * chunk - first, body.size()) << range << ": the body ends before the changed chunk";
    EXPECT_TRUE(body == video.substr(first, body.size())) << range;
  }
  FProtocol->OnRequestStream = nullptr;
}

// The media path's address, for connections made with plain sockets (also in a child process
// that has become another user, where nothing may be allocated).
sockaddr_in MediaPathAddress() {
  const std::string hostPort = MediaPathHostPort();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(hostPort.substr(hostPort.find(':') + 1))));
  return address;
}

int Connect(const sockaddr_in& address) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sixteen connections take the server's places, half sending nothing, half sending a request
// one byte at a time, slower than a player would but fast enough never to idle. Each is closed
// without a word (the silent ones when they idle, the trickling ones when their head is not whole
// in time), and the next request, which waited its turn, is then answered.
TEST_F(MediaTest, SilentAndTricklingConnectionsAreClosedAndTheNextWaitsItsTurn) {
  // The program's 10 s, shortened: idle after 1 s, the head due after 2 s.
  struct TShortDeadlines {
    TShortDeadlines() { TMediaServer::SetDeadlines({1s, 2s}); }
    ~TShortDeadlines() { TMediaServer::SetDeadlines({}); }
  } shortDeadlines;
  Load("tvp://site/empty.html");
  const std::string path = MediaPathTokenPath();
  constexpr int kHeld = TMediaServer::kMaxConnections;
  std::array<int, kHeld> held;
  for (int& fd : held) {
    fd = Connect(MediaPathAddress());
    ASSERT_GE(fd, 0);
  }
  // Sends the trickling half their next byte every tenth of a second (never idle, the head not
  // whole in time), and notes how each connection ends: 1 closed without a word, 2 answered, 3
  // still open when the client gave up (40 s).
  std::array<std::atomic<int>, kHeld> ended{};
  const auto open = [&] { return std::count(ended.begin(), ended.end(), 0); };
  std::thread trickle([&] {
    const std::string request = ToneRequest();
    const auto giveUp = std::chrono::steady_clock::now() + 40s;
    for (std::size_t sent = 0; open() > 0; ++sent) {
      for (std::size_t i = 0; i < held.size(); ++i) {
        if (ended[i]) continue;
        pollfd ready{held[i], POLLIN, 0};
        if (poll(&ready, 1, 0) > 0) {
          char byte;
          ended[i] = recv(held[i], &byte, 1, 0) == 1 ? 2 : 1;
        } else if (std::chrono::steady_clock::now() > giveUp) {
          ended[i] = 3;
        } else if (i % 2 && sent < request.size()) {
          static_cast<void>(send(held[i], &request[sent], 1, MSG_NOSIGNAL));
        }
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  const std::string reply = HttpExchange("GET " + path + "site/media/tone.wav HTTP/1.1\r\nRange: bytes=0-3\r\n\r\n");
  EXPECT_EQ(0u, reply.rfind("HTTP/1.1 206", 0)) << reply.substr(0, 200);
  ASSERT_TRUE(PumpUntil([&] { return open() == 0; }, 60s));
  trickle.join();
  for (int i = 0; i < kHeld; ++i) EXPECT_EQ(ended[i], 1) << (i % 2 ? "trickling " : "silent ") << i;
  for (const int fd : held) close(fd);
}

// Another local user's connection is closed before it can take a place, even when it knows the
// token and whichever loopback address or socket family it comes from; the reader's own are
// served.
TEST_F(MediaTest, AnotherUsersConnectionsAreClosedAtOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  Load("tvp://site/empty.html");
  const std::string request = ToneRequest();
  const sockaddr_in address = MediaPathAddress();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As nobody, from 127.0.0.1, from 127.0.0.2 and from an IPv6 socket through
    // ::ffff:127.0.0.1: exit 0 when each connection is closed with no reply, else 10 * (the
    // way's number) + 1 when anything comes back.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    for (int way = 0; way < 3; ++way) {
      int fd = -1;
      if (way < 2) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(way == 0 ? INADDR_LOOPBACK : INADDR_LOOPBACK + 1);
        if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
            connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
          _exit(10 * way + 3);
      } else {
        fd = socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 mapped{};
        mapped.sin6_family = AF_INET6;
        mapped.sin6_port = address.sin_port;
        inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr);
        if (fd < 0) continue;  // no IPv6 on this machine
        if (connect(fd, reinterpret_cast<const sockaddr*>(&mapped), sizeof mapped) != 0) _exit(10 * way + 3);
      }
      static_cast<void>(send(fd, request.data(), request.size(), MSG_NOSIGNAL));
      pollfd ready{fd, POLLIN, 0};
      if (poll(&ready, 1, 30000) <= 0) _exit(10 * way + 4);
      char byte;
      if (recv(fd, &byte, 1, 0) > 0) _exit(10 * way + 1);
      close(fd);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_TRUE(PumpUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 100s));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "tens: 0 from 127.0.0.1, 1 from 127.0.0.2, 2 through IPv6; ones: 1 answered, "
                                       "3 no connection, 4 held open; 2: could not become nobody";
  EXPECT_EQ(0u, HttpExchange(request).rfind("HTTP/1.1 200", 0));
}

}  // namespace
}  // namespace tolvane
