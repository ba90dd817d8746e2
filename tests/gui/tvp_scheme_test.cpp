// The tvp scheme in the real engine: a WebKitWebView in a window under Xvfb, the protocol
// component active with the request resolution over a publication packed by the real packer.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Core/ExeHtmlSite.h"
#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Core/Settings.h"
#include "Runtime/Core/StreamedRequest.h"
#include "Shared/Core/InternetProtocol.h"
#include "Shared/Ui/Shell/GObjectPtr.h"
#include "Shared/Ui/Scheme/MainThreadCall.h"
#include "Shared/Ui/Scheme/ProtocolHandler.h"
#include "Shared/Ui/Scheme/SchemeResponse.h"
#include "Shared/Ui/Scheme/StreamedBody.h"
#include "Shared/Ui/Browser/WebContext.h"
#include "LocalServerSupport.h"
#include "MainLoopSupport.h"
#include "SchemeViewSupport.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::PumpUntil;

// Unequal sides, 3 wide and 2 high, let a test that reads back [3,2] notice them swapped. The PNG
// encoder allocates the buffer; owner frees it once the bytes are copied into the string.
std::string PngBytes() {
  const auto pixbuf = TGObjectPtr<GdkPixbuf>::Adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2));
  gdk_pixbuf_fill(pixbuf.Get(), 0x00ff00ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf.Get(), &buffer, &size, "png", nullptr, nullptr));
  const TGCharPtr owner(buffer);
  return std::string(buffer, size);
}

// Larger than what the window extracts whole, and compressible, so that it is inflated.
std::string BigBytes() {
  std::string out(kStreamAbove + (3 << 20), '\0');
  // The pattern steps by 7 and shifts by one every 4096 bytes: byte 0 is 0, byte 1 is 7, and byte
  // 4096 is 28672 + 1, which masks to 1. Each call gives the same bytes, so a test can build them
  // again to compare.
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>((i * 7 + i / 4096) & 0xff);
  return out;
}

// Adds the bytes as kReadBody does in the page: as values from 0 to 255, wrapping at 32 bits like
// >>> 0. Without the cast a signed char of 0xff would count as -1 and the sums would differ.
std::uint32_t ByteSum(const std::string& bytes) {
  std::uint32_t sum = 0;
  for (const char c : bytes) sum += static_cast<unsigned char>(c);
  return sum;
}

// Reads the body of the response r chunk by chunk, as a page reading a big entry does.
constexpr char kReadBody[] =
    "const rd = r.body.getReader(); let n = 0, sum = 0;"
    "for (;;) { const {done, value} = await rd.read(); if (done) break;"
    "  n += value.length; for (const b of value) sum = (sum + b) >>> 0; }";

class TvpSchemeTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // WebKit would write caches and website data under these: the test checks they stay empty.
    Home = new testing::TempDir;
    setenv("HOME", Home->Path().c_str(), 1);
    setenv("XDG_CACHE_HOME", (Home->Path() / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (Home->Path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (Home->Path() / "config").c_str(), 1);
    // What the session keeps while it runs (dconf's change flag, sockets) belongs to the login's
    // runtime folder, not to the disk the test watches; without one GLib puts it in the cache.
    Session = new testing::TempDir;
    setenv("XDG_RUNTIME_DIR", Session->Path().c_str(), 1);
    // The GL driver's compiled shaders are no content of the publication; without this they
    // would be the only files written.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display (run under xvfb-run -a)";

    Files = new testing::TempDir;
    const fs::path site = Files->Path() / "site";
    testing::WriteFile(site / "index.html",
                       "<!DOCTYPE html><html><head><title>Index</title>"
                       "<link rel=\"stylesheet\" href=\"css/style.css\">"
                       "<script src=\"js/app.js\"></script></head><body>"
                       "<!--template:parts/head.html-->"
                       "<h1 id=\"title\">Hello</h1><img id=\"dot\" src=\"img/dot.png\">"
                       "<a id=\"rel\" href=\"sub/page.html\">sub</a></body></html>");
    testing::WriteFile(site / "parts/head.html", "<header id=\"head\">Header from a template</header>");
    testing::WriteFile(site / "css/style.css", "h1 { color: rgb(255, 0, 0); }");
    testing::WriteFile(site / "js/app.js", "window.scriptRan = 'yes';");
    testing::WriteFile(site / "img/dot.png", PngBytes());
    testing::WriteFile(site / "sub/page.html",
                       "<!DOCTYPE html><title>Sub</title><img id=\"up\" src=\"../img/dot.png\">"
                       "<!--template:parts/head.html-->");
    testing::WriteFile(site / "my page.html", "<!DOCTYPE html><title>Blank</title>");
    testing::WriteFile(site / "caf\xC3\xA9 \xE2\x82\xAC.html", "<!DOCTYPE html><title>Cafe</title>");
    testing::WriteFile(site / "data.json", "{\"n\": 1}");
    testing::WriteFile(site / "guide/index.html",
                       "<!DOCTYPE html><title>Guide</title><a id=\"rel\" href=\"next.html\">next</a>"
                       "<img id=\"up\" src=\"../img/dot.png\">");
    testing::WriteFile(site / "old/index.htm", "<!DOCTYPE html><title>Old</title>");
    testing::WriteFile(site / "KEY_A.html", "<!DOCTYPE html><title>A</title>");
    testing::WriteFile(site / "KEY_a.html", "<!DOCTYPE html><title>a</title>");
    // The smallest valid WebAssembly module: magic and version.
    testing::WriteFile(site / "web/empty.wasm", std::string("\0asm\1\0\0\0", 8));
    testing::WriteFile(site / "web/mod.mjs", "export const answer = 42;");
    testing::WriteFile(site / "web/pic.svg",
                       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"5\" height=\"4\"></svg>");
    testing::WriteFile(site / "web/font.woff2", "wOF2 not really a font");
    testing::WriteFile(site / "web/subs.vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nHello\n");
    testing::WriteFile(site / "web/data.unknownext", "plain bytes");
    testing::WriteFile(site / "media/big.bin", BigBytes());

    // The packer needs a program to carry the payload; any executable serves for this test.
    Publication = Files->Path() / "pub";
    const testing::RunResult packed = testing::Run(
        testing::ShellQuote(testing::PackerPath().string()) + " pack " +
        testing::ShellQuote(site.string()) + " -o " + testing::ShellQuote(Publication.string()) +
        " --root site --index site/index.html --runtime /bin/true --set AppPassword=secret");
    ASSERT_EQ(0, packed.ExitCode) << packed.Err;
  }

  static void TearDownTestSuite() {
    delete Files;
    delete Home;
    delete Session;
  }

  void SetUp() override {
    TExeHtmlSite::TOpened opened = TExeHtmlSite::Open(Publication.string());
    ASSERT_TRUE(opened.Status.IsOk()) << opened.Status.Message();
    FSite = std::move(opened.Site);
    const std::string root = TPublicationSettings::Read(FSite->IniFile()).RootDirName;
    ASSERT_EQ("site", root);

    FProtocol = std::make_unique<TInternetProtocol>();
    FProtocol->SetProtocol("tvp");
    FProtocol->OnRequestStream = [this, root](TInternetProtocol&, const std::string& request,
                                              std::unique_ptr<TServedContent>& stream) {
      Requests.push_back(request);
      EventThreads.push_back(std::this_thread::get_id());
      if (request.find("data.json") != std::string::npos) Pinged = true;
      if (request == "//site/held.bin" && Held) {
        stream = std::make_unique<TServedContent>();
        stream->Name = "site/held.bin";
        stream->Deferred = Held;
        return;
      }
      stream = ResolveStreamedRequest(FSite->ZipFile(), root, request).TakeContent();
    };
    TWebContext::Shared();  // the web context is the URL service of the registry
    FProtocol->SetActive(true);

    FSchemeView = std::make_unique<testing::TSchemeView>();
    FView = FSchemeView->View();
  }

  // The order matters: the view goes first so that no page can ask again, then the loop runs until
  // the producers have ended, and the archive goes last because the handler reads from it. The
  // wait is an EXPECT, so the rest is released even after a time-out.
  void TearDown() override {
    FSchemeView.reset();
    // No producer may outlive the archive it reads.
    EXPECT_TRUE(PumpUntil([] { return TStreamedBody::Running() == 0; }));
    FProtocol.reset();
    FSite.reset();
  }

  bool Load(const std::string& url) { return FSchemeView->Load(url); }

  // Runs body as an async function in the page; its result as JSON (or "error: ...").
  std::string Js(const std::string& body) {
    // JSON gives the result one exact text: a string keeps its quotes, an array reads [3,2].
    // JSON.stringify gives no text for undefined, so bodies run for their effect end in return 0.
    const std::string wrapped = "return JSON.stringify(await (async () => {" + body + "})());";
    const std::string text = testing::RunAsync(FView, wrapped);
    // rfind with position 0 tests for a prefix. A time-out fails here; other errors come back as
    // text for the caller to compare.
    EXPECT_EQ(text.rfind("error: timed out", 0), std::string::npos) << body;
    return text;
  }

  static inline testing::TempDir* Home = nullptr;
  static inline testing::TempDir* Files = nullptr;
  static inline testing::TempDir* Session = nullptr;
  static inline fs::path Publication;

  std::unique_ptr<TExeHtmlSite> FSite;
  std::unique_ptr<TInternetProtocol> FProtocol;
  std::unique_ptr<testing::TSchemeView> FSchemeView;
  // Borrowed from FSchemeView; not to be used after TearDown has reset it.
  WebKitWebView* FView = nullptr;
  std::vector<std::string> Requests;
  std::vector<std::thread::id> EventThreads;
  // Atomic because a producer polls it from its own thread while the handler sets it.
  std::atomic<bool> Pinged = false;
  std::shared_ptr<TDeferredContent> Held;  // served for held.bin when set
};

TEST_F(TvpSchemeTest, ServesThePublicationInStandardsMode) {
  ASSERT_TRUE(Load("tvp://site/index.html"));
  // CSS1Compat is what an engine reports in standards mode; quirks mode would give BackCompat.
  EXPECT_EQ("\"CSS1Compat\"", Js("return document.compatMode;"));
  EXPECT_EQ("\"Header from a template\"", Js("return document.getElementById('head').textContent;"));
  EXPECT_EQ("\"rgb(255, 0, 0)\"", Js("return getComputedStyle(document.getElementById('title')).color;"));
  EXPECT_EQ("\"yes\"", Js("return window.scriptRan;"));
  // decode() waits until the picture is loaded; before that the natural sizes could still read 0.
  EXPECT_EQ("[3,2]", Js("const i = document.getElementById('dot'); await i.decode();"
                        "return [i.naturalWidth, i.naturalHeight];"));
  EXPECT_EQ("\"tvp://site/sub/page.html\"", Js("return document.getElementById('rel').href;"));
  // The request text is everything after the first ":".
  EXPECT_EQ("//site/index.html", Requests.at(0));
}

TEST_F(TvpSchemeTest, FetchSeesContentTypeAndLength) {
  ASSERT_TRUE(Load("tvp://site/index.html"));
  EXPECT_EQ("[200,\"text/css\",\"29\",\"h1 { color: rgb(255, 0, 0); }\"]",
            Js("const r = await fetch('css/style.css');"
               "return [r.status, r.headers.get('content-type'), r.headers.get('content-length'), await r.text()];"));
  EXPECT_EQ("[\"application/json\",1]",
            Js("const r = await fetch('data.json?x=1'); return [r.headers.get('content-type'), (await r.json()).n];"));
  EXPECT_EQ("\"<header id=\\\"head\\\">Header from a template</header>\"",
            Js("return await (await fetch('/parts/head.html')).text();"));
  // A missing entry fails the request.
  EXPECT_EQ("\"failed\"", Js("try { await fetch('nothing.css'); return 'served'; } catch (e) { return 'failed'; }"));
}

TEST_F(TvpSchemeTest, FollowsRelativeLinksAndOddNames) {
  ASSERT_TRUE(Load("tvp://site/index.html"));
  // Cleared before the click: a value left from the first load would let the wait end at once,
  // with the old page still shown.
  FSchemeView->Finished = false;
  Js("document.getElementById('rel').click(); return 0;");
  ASSERT_TRUE(PumpUntil([this] { return FSchemeView->Finished; }));
  EXPECT_STREQ("tvp://site/sub/page.html", webkit_web_view_get_uri(FView));
  EXPECT_EQ("[\"Sub\",3]", Js("const i = document.getElementById('up'); await i.decode(); return [document.title, i.naturalWidth];"));
  // Templates come from the root folder, also for a page in a subfolder.
  EXPECT_EQ("\"Header from a template\"", Js("return document.getElementById('head').textContent;"));

  // The engine writes the blank as %20 in the URL, so it has to be decoded again to find my
  // page.html.
  ASSERT_TRUE(Load("tvp://site/my page.html"));
  EXPECT_EQ("\"Blank\"", Js("return document.title;"));
  ASSERT_TRUE(Load("tvp://site/caf\xC3\xA9 \xE2\x82\xAC.html"));
  EXPECT_EQ("\"Cafe\"", Js("return document.title;"));
}

// A folder's address serves its index.html, else index.htm, as web servers do; without the
// final slash the view is sent to the address with it, so that the page's relative links
// resolve inside the folder, and the history holds only that address.
TEST_F(TvpSchemeTest, FolderAddressesServeTheirIndexFromTheAddressWithTheSlash) {
  const struct {
    std::string Url, Title, Final;
  } cases[] = {
      {"tvp://site/guide/", "Guide", "tvp://site/guide/"},
      {"tvp://site/guide", "Guide", "tvp://site/guide/"},
      {"tvp://site/GUIDE?x=1#top", "Guide", "tvp://site/GUIDE/?x=1#top"},
      {"tvp://site/old/", "Old", "tvp://site/old/"},
      {"tvp://site", "Index", "tvp://site/"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(Load(c.Url)) << c.Url;
    EXPECT_TRUE(PumpUntil([&] {
      const char* uri = webkit_web_view_get_uri(FView);
      const char* title = webkit_web_view_get_title(FView);
      return !webkit_web_view_is_loading(FView) && uri && title && uri == c.Final && title == c.Title;
    })) << c.Url
        << " shows " << webkit_web_view_get_uri(FView);
  }
  ASSERT_TRUE(Load("tvp://site/guide"));
  ASSERT_TRUE(PumpUntil([&] { return std::string(webkit_web_view_get_title(FView) ?: "") == "Guide"; }));
  EXPECT_EQ("[\"tvp://site/guide/next.html\",3]",
            Js("const i = document.getElementById('up'); await i.decode();"
               "return [document.getElementById('rel').href, i.naturalWidth];"));
  EXPECT_EQ("6", Js("return history.length;"));  // one entry a load: the moved answers hold none
  // A folder without an index page is nothing, with or without the slash.
  EXPECT_FALSE(Load("tvp://site/web/"));
  EXPECT_FALSE(Load("tvp://site/web"));
}

// Two names that differ only in letter case are two pages; a name in another case finds the
// later of them.
TEST_F(TvpSchemeTest, TheExactNameWinsOverOtherLetterCase) {
  const struct {
    std::string Url, Title;
  } cases[] = {{"tvp://site/KEY_A.html", "A"}, {"tvp://site/KEY_a.html", "a"}, {"tvp://site/key_a.html", "a"}};
  for (const auto& c : cases) {
    ASSERT_TRUE(Load(c.Url)) << c.Url;
    EXPECT_EQ("\"" + c.Title + "\"", Js("return document.title;")) << c.Url;
  }
}

// One load asks once for each resource (the engine keeps it for the load, so its preloader's
// find is not asked for again); a reload asks again for the page and everything in it: nothing
// of the publication is kept between the two but what the engine holds.
TEST_F(TvpSchemeTest, ALoadAsksOnceForEachResourceAndAReloadAsksAgain) {
  const auto count = [this](const std::string& request) {
    return std::count(Requests.begin(), Requests.end(), request);
  };
  const std::vector<std::string> resources = {"//site/index.html", "//site/css/style.css", "//site/js/app.js",
                                              "//site/img/dot.png"};
  ASSERT_TRUE(Load("tvp://site/index.html"));
  std::vector<long> first;
  for (const std::string& r : resources) first.push_back(count(r));
  FSchemeView->Finished = false;
  webkit_web_view_reload(FView);
  ASSERT_TRUE(PumpUntil([this] { return FSchemeView->Finished; }));
  for (std::size_t i = 0; i < resources.size(); ++i) {
    EXPECT_EQ(first[i], 1) << resources[i];
    EXPECT_GE(count(resources[i]), 2 * first[i]) << resources[i];
  }
  EXPECT_EQ("\"yes\"", Js("return window.scriptRan;"));
}

// The successful load in between shows that a failed one leaves the view usable. Switching the
// component off makes a good URL fail, and switching it on again brings it back in the same view.
TEST_F(TvpSchemeTest, MissingEntriesSettingsAndInactiveSchemeFail) {
  EXPECT_FALSE(Load("tvp://site/missing.html"));
  EXPECT_FALSE(Load("tvp://tv-config"));
  ASSERT_TRUE(Load("tvp://site/my page.html"));
  FProtocol->SetActive(false);
  EXPECT_FALSE(Load("tvp://site/index.html"));
  FProtocol->SetActive(true);
  EXPECT_TRUE(Load("tvp://site/index.html"));
}

TEST_F(TvpSchemeTest, NothingIsWrittenToDisk) {
  ASSERT_TRUE(Load("tvp://site/index.html"));
  Js("await fetch('css/style.css'); localStorage.setItem('k', 'v'); return 0;");
  ASSERT_TRUE(Load("tvp://site/sub/page.html"));
  EXPECT_TRUE(webkit_web_context_is_ephemeral(TWebContext::Shared()));
  std::vector<std::string> written;
  // Folders may appear; files count. The publication lies under Files, outside the tree searched
  // here.
  for (const auto& e : fs::recursive_directory_iterator(Home->Path()))
    if (e.is_regular_file()) written.push_back(e.path().string());
  EXPECT_EQ(std::vector<std::string>{}, written);
}

TEST_F(TvpSchemeTest, BigEntriesStreamWhole) {
  ASSERT_TRUE(Load("tvp://site/index.html"));
  const std::string big = BigBytes();
  // content-length is a string in the page while n and sum are numbers, so the size appears once
  // with quotes and once without. The sum can show changed bytes that the count would miss.
  EXPECT_EQ("[\"" + std::to_string(big.size()) + "\"," + std::to_string(big.size()) + "," + std::to_string(ByteSum(big)) + "]",
            Js(std::string("const r = await fetch('media/big.bin');") + kReadBody +
               "return [r.headers.get('content-length'), n, sum];"));
}

TEST_F(TvpSchemeTest, RequestsAreAnsweredWhileABigEntryIsProduced) {
  // The producer holds back the rest of its content until another request has been answered:
  // that can only happen while the main loop runs during the stream.
  std::atomic<bool> pingedFirst = false;
  Held = std::make_shared<TDeferredContent>();  // no length: none is promised
  Held->Produce = [&](const TDeferredContent::TWrite& write) {
    const std::string chunk(64 * 1024, 'a');
    write({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()});
    // Gives up after 3000 waits of 10 ms, about 30 seconds, so that a missing ping shows as a
    // failed check instead of a hanging test.
    for (int i = 0; i < 3000 && !Pinged; ++i) std::this_thread::sleep_for(10ms);
    // Noted before the second write. After a time-out the page could still get its ping and all
    // the bytes, so its result alone would not show the difference.
    pingedFirst = Pinged.load();
    write({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()});
  };
  ASSERT_TRUE(Load("tvp://site/index.html"));
  // The page reads one piece, asks for data.json and then reads the rest. The pieces may have
  // other sizes than the writes, but they add up to 2 * 65536 = 131072. content-length is null as
  // no length was given.
  EXPECT_EQ("[null,1,131072]",
            Js("const r = await fetch('held.bin'); const rd = r.body.getReader();"
               "let n = (await rd.read()).value.length;"
               "const ping = (await (await fetch('data.json')).json()).n;"
               "for (;;) { const {done, value} = await rd.read(); if (done) break; n += value.length; }"
               "return [r.headers.get('content-length'), ping, n];"));
  EXPECT_TRUE(pingedFirst);
}

TEST_F(TvpSchemeTest, AReaderThatGivesUpEndsTheProducer) {
  std::atomic<std::uint64_t> produced = 0;
  Held = std::make_shared<TDeferredContent>();
  Held->Produce = [&](const TDeferredContent::TWrite& write) {
    const std::string chunk(64 * 1024, 'b');
    for (;;) {  // endless: only the reader going away ends it
      // The loop has no exit of its own, so write has to leave it by throwing once the reader is
      // gone.
      write({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()});
      produced += chunk.size();
    }
  };
  ASSERT_TRUE(Load("tvp://site/index.html"));
  EXPECT_EQ("true", Js("const r = await fetch('held.bin'); const rd = r.body.getReader();"
                       "const first = await rd.read(); await rd.cancel(); return first.value.length > 0;"));
  EXPECT_TRUE(PumpUntil([] { return TStreamedBody::Running() == 0; }));
  // Rules out a producer that ended without having written.
  EXPECT_GT(produced.load(), 0u);
}

TEST_F(TvpSchemeTest, RequestsFromOtherThreadsRunOnTheMainLoop) {
  std::atomic<bool> done = false;
  std::unique_ptr<TServedContent> stream;
  std::thread worker([&] {
    stream = TProtocolRegistry::Request("tvp://site/my%20page.html");
    done = true;
  });
  const bool served = PumpUntil([&] { return done.load(); });
  worker.join();
  ASSERT_TRUE(served);
  ASSERT_TRUE(stream);
  EXPECT_EQ("<!DOCTYPE html><title>Blank</title>", stream->Bytes.View());
  EXPECT_EQ(std::vector<std::thread::id>{std::this_thread::get_id()}, EventThreads);
}

TEST(TvpHandlerTest, HandsTheStreamOverWithoutACopy) {
  TMemoryStream stream;
  stream.Write(std::string(1 << 20, 'x'));
  const std::uint8_t* memory = stream.Memory();
  const TGBytesPtr bytes = TSchemeResponse::BytesFromStream(stream);
  gsize size = 0;
  EXPECT_EQ(static_cast<const void*>(memory), g_bytes_get_data(bytes.get(), &size));
  EXPECT_EQ(1u << 20, size);
  EXPECT_EQ(0u, stream.Size());
  TMemoryStream none;
  const TGBytesPtr empty = TSchemeResponse::BytesFromStream(none);
  EXPECT_EQ(0u, g_bytes_get_size(empty.get()));
}

TEST_F(TvpSchemeTest, ContentTypesAreTheWebsInTheEngine) {
  ASSERT_TRUE(Load("tvp://site/index.html"));
  // JSON.stringify keeps these keys in the order they were set, so the whole object can be
  // compared as one text. An absent header reads as null.
  EXPECT_EQ(
      "{\"empty.wasm\":\"application/wasm\",\"mod.mjs\":\"text/javascript\",\"pic.svg\":\"image/svg+xml\","
      "\"font.woff2\":\"font/woff2\",\"subs.vtt\":\"text/vtt\",\"data.unknownext\":null}",
      Js("const out = {};"
         "for (const n of ['empty.wasm', 'mod.mjs', 'pic.svg', 'font.woff2', 'subs.vtt', 'data.unknownext'])"
         "  out[n] = (await fetch('web/' + n)).headers.get('content-type');"
         "return out;"));
  // What the types are for: streaming compilation and module scripts refuse anything untyped.
  EXPECT_EQ("\"object\"",
            Js("const r = await WebAssembly.instantiateStreaming(fetch('web/empty.wasm')); return typeof r.instance;"));
  EXPECT_EQ("42", Js("return (await import('./web/mod.mjs')).answer;"));
  EXPECT_EQ("[5,4]", Js("const i = new Image(); i.src = 'web/pic.svg'; await i.decode(); return [i.naturalWidth, i.naturalHeight];"));
  // The type follows the entry that is served: an escaped "?" cuts the path, so this is the page.
  EXPECT_EQ("[\"text/html\",true]",
            Js("const r = await fetch('index.html%3Fx.css');"
               "return [r.headers.get('content-type'), (await r.text()).startsWith('<!DOCTYPE html>')];"));
}

TEST(TvpHandlerTest, ContentTypesComeFromTheWebsTableThenTheDesktops) {
  const std::pair<const char*, const char*> cases[] = {
      {"/site/index.html", "text/html"},
      {"/site/a.htm", "text/html"},
      {"/site/s.css", "text/css"},
      {"/site/i.png", "image/png"},
      {"/site/i.svg", "image/svg+xml"},
      {"/site/d.json", "application/json"},
      {"/site/app.js", "text/javascript"},
      {"/site/m.wasm", "application/wasm"},
      {"/site/f.woff2", "font/woff2"},
      {"/site/noextension", ""},
      {"/site/x.unknownext", ""},
      // Not in the web's table: the desktop's database fills in.
      {"/site/x.desktop", "application/x-desktop"},
      {"/site/x.blend", "application/x-blender"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(type, TSchemeResponse::ContentTypeFor(path)) << path;
}

// A page of another origin reads nothing of the publication, by any kind of request; the engine
// does not even ask the scheme. The publication's own page still can.
TEST_F(TvpSchemeTest, ForeignPagesReadNothingOfThePublication) {
  // Tries five ways to reach the publication and gives one word for each. A promise settles once,
  // so the first call of done counts: after the worker's error, the timer's 'running' changes
  // nothing. The script reports window.scriptRan, which tells a script that ran from one that
  // merely loaded.
  const std::string probe = R"JS(
    const outcome = (make) => new Promise((done) => { try { make(done); } catch (e) { done('threw'); } });
    const element = (tag, attrs, ok) => outcome((done) => {
      const e = document.createElement(tag);
      e.onload = () => done(ok ? ok() : 'loaded');
      e.onerror = () => done('failed');
      Object.assign(e, attrs);
      document.head.appendChild(e);
    });
    return [
      await outcome((done) => fetch('tvp://site/js/app.js', {mode: 'no-cors'}).then(() => done('loaded'), () => done('failed'))),
      await element('img', {src: 'tvp://site/img/dot.png'}),
      await element('script', {src: 'tvp://site/js/app.js'}, () => String(window.scriptRan)),
      await element('link', {rel: 'stylesheet', href: 'tvp://site/css/style.css'}),
      await outcome((done) => { const w = new Worker('tvp://site/js/app.js'); w.onerror = () => done('failed'); setTimeout(() => done('running'), 1000); }),
    ];)JS";
  TLocalServer server("<!DOCTYPE html><title>foreign</title>");
  ASSERT_TRUE(Load(server.Url));
  // The Worker constructor itself throws for a script of another origin; the other four requests
  // start and then fail.
  EXPECT_EQ("[\"failed\",\"failed\",\"failed\",\"failed\",\"threw\"]", Js(probe));
  // A navigation of the page itself stays where it is.
  testing::RunAsync(FView, "location.href = 'tvp://site/index.html'; await new Promise(r => setTimeout(r, 500));");
  EXPECT_EQ(server.Url, webkit_web_view_get_uri(FView));
  // No tvp page has been loaded so far in this test, so a single entry would mean that the handler
  // was reached.
  EXPECT_EQ(Requests, std::vector<std::string>{});

  // (The engine runs no worker from a registered scheme, for the publication either.)
  ASSERT_TRUE(Load("tvp://site/sub/page.html"));
  // sub/page.html does not include js/app.js itself, so 'yes' can only come from the script the
  // probe added.
  EXPECT_EQ("[\"loaded\",\"loaded\",\"yes\",\"loaded\",\"failed\"]", Js(probe));
}

// Reads the body as the engine does, 8 KiB at a time from the main loop; the confirmations the
// stream asks for are answered only when the test says so.
TEST(StreamedBodyTest, HandsOutNoMoreThanTheReaderConfirmed) {
  constexpr std::size_t kSize = 6 << 20;
  auto content = std::make_shared<TDeferredContent>();
  content->Produce = [](const TDeferredContent::TWrite& write) {
    std::vector<std::uint8_t> chunk(64 * 1024);
    for (std::size_t at = 0; at < kSize; at += chunk.size()) {
      for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>((at + i) / 4096);
      write(chunk);
    }
  };
  std::vector<std::function<void()>> asked;
  auto input = TStreamedBody::Start(content, [&](std::function<void()> done) { asked.push_back(std::move(done)); });
  ASSERT_TRUE(input);

  struct TRead {
    std::uint8_t Buffer[8192];
    gssize Got = -2;  // -2: not finished
  };
  // Shared with the read's callback, which may come after a failed assertion has left.
  const auto shared = std::make_shared<TRead>();
  TRead& read = *shared;
  std::size_t total = 0;
  bool intact = true;
  const auto start = [&] {
    read.Got = -2;
    g_input_stream_read_async(
        input.Get(), read.Buffer, sizeof read.Buffer, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          testing::TakeShared<TRead>(data)->Got = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
        },
        testing::ShareWithCallback(shared));
  };
  const auto finish = [&] {
    if (!PumpUntil([&] { return read.Got != -2; })) return false;
    for (gssize i = 0; i < read.Got; ++i) intact = intact && read.Buffer[i] == static_cast<std::uint8_t>((total + i) / 4096);
    total += read.Got > 0 ? static_cast<std::size_t>(read.Got) : 0;
    return true;
  };

  while (total < TStreamedBody::kAhead) {
    start();
    ASSERT_TRUE(finish());
    ASSERT_GT(read.Got, 0);
  }
  EXPECT_LT(total, TStreamedBody::kAhead + sizeof read.Buffer);
  // Nothing confirmed yet: the next read waits however long the loop runs.
  start();
  testing::PumpFor(200ms);
  EXPECT_EQ(-2, read.Got);
  ASSERT_FALSE(asked.empty());
  EXPECT_LE(asked.size(), TStreamedBody::kAhead / TStreamedBody::kConfirmEvery);
  asked.front()();
  ASSERT_TRUE(finish());
  // From here on every confirmation comes at once, some after the stream is gone.
  std::size_t answered = 1;
  while (read.Got > 0) {
    for (; answered + 2 < asked.size(); ++answered) asked[answered]();
    start();
    ASSERT_TRUE(finish());
  }
  EXPECT_EQ(0, read.Got);
  EXPECT_EQ(kSize, total);
  EXPECT_TRUE(intact);
  input.Reset();
  EXPECT_TRUE(PumpUntil([] { return TStreamedBody::Running() == 0; }));
  for (; answered < asked.size(); ++answered) asked[answered]();
}

// StopAll lasts for the rest of the process, so it runs in a child of its own. The producer
// waits on a full buffer that nobody reads, as at the end of the program with a video paused.
TEST(StreamedBodyTest, StopAllEndsAProducerWaitingForItsReader) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto content = std::make_shared<TDeferredContent>();
        std::atomic<std::uint64_t> produced = 0;
        content->Produce = [&](const TDeferredContent::TWrite& write) {
          const std::vector<std::uint8_t> chunk(64 * 1024, 'c');
          for (;;) {
            write(chunk);
            produced += chunk.size();
          }
        };
        auto input = TStreamedBody::Start(content);
        while (produced < 64 * 1024) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(100ms);  // the buffer fills
        TStreamedBody::StopAll();
        const bool refused = !TStreamedBody::Start(content);
        std::exit(TStreamedBody::Running() == 0 && refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A call from another thread runs on the main thread when its loop turns. One that the main
// thread does not take up within the bound is withdrawn: it never runs, not even later.
TEST(MainThreadCall, RunsOnTheMainThreadOrIsWithdrawnAtItsBound) {
  const std::thread::id main = std::this_thread::get_id();
  std::thread::id where;
  int ran = 0;
  std::atomic<int> taken = -1;
  std::thread worker([&] { taken = RunOnMainThread([&] { where = std::this_thread::get_id(); ++ran; }); });
  EXPECT_TRUE(PumpUntil([&] { return taken != -1; }));
  worker.join();
  EXPECT_EQ(1, taken);
  EXPECT_EQ(1, ran);
  EXPECT_EQ(main, where);

  // The main thread does not run its loop until the worker has given up.
  std::thread late([&] { taken = RunOnMainThread([&] { ++ran; }, 50ms); });
  late.join();
  EXPECT_EQ(0, taken);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(1, ran);
}

}  // namespace
}  // namespace tolvane
