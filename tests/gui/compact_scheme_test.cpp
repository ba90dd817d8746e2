// A compact publication (pack --compact) in the real engine: a page, its style sheet and a long
// text that takes the streamed road, served through the tvp scheme from zstd entries and their
// dictionary, with and without a password.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Runtime/Core/AccessPassword.h"
#include "Runtime/Core/ExeHtmlSite.h"
#include "Runtime/Core/Settings.h"
#include "Runtime/Core/StreamedRequest.h"
#include "Shared/Core/InternetProtocol.h"
#include "Shared/Ui/Browser/WebContext.h"
#include "Shared/Ui/Scheme/StreamedBody.h"
#include "MainLoopSupport.h"
#include "SchemeViewSupport.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Page i numbers its paragraphs from i * 31 to i * 31 + 29, so no two pages share an entry: page 7
// holds 217 to 246 and page 8 starts at 248. The rest of the markup is the same on each page apart
// from the page number, and the id "title" is what the test looks up.
std::string Page(int i) {
  std::string body;
  for (int k = 0; k < 30; ++k) body += "<p>Entry " + std::to_string(i * 31 + k) + " of the manual</p>";
  return "<!DOCTYPE html><html><head><title>Page " + std::to_string(i) +
         "</title><link rel=\"stylesheet\" href=\"style.css\"></head><body><nav>Home | Index | Search</nav>"
         "<h1 id=\"title\">Page " +
         std::to_string(i) + "</h1>" + body + "</body></html>";
}

// Above what the window extracts whole (kStreamAbove), and several frames long.
std::string LongText() {
  std::string out;
  for (int i = 0; out.size() < kStreamAbove + (3u << 20); ++i) out += "record " + std::to_string(i) + " value " + std::to_string(i * 31337 % 65521) + "\n";
  return out;
}

// The parameter chooses the form: false opens the plain publication, true the one with a password.
// Both are packed once for the suite and found through the static Files, while the site, protocol
// and view are made anew for each test.
class CompactScheme : public ::testing::TestWithParam<bool> {
protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display (run under xvfb-run -a)";
    Files = new testing::TempDir;
    const fs::path site = Files->Path() / "site";
    for (int i = 0; i < 30; ++i) testing::WriteFile(site / ("page" + std::to_string(i) + ".html"), Page(i));
    testing::WriteFile(site / "index.html", Page(100));
    testing::WriteFile(site / "style.css", "h1 { color: rgb(0, 128, 0); } nav { font-weight: bold; }");
    testing::WriteFile(site / "long.txt", LongText());
    for (const bool protect : {false, true}) {
      // The same folder is packed twice, into "open" and "locked". The password set here has to
      // match the one SetUp checks.
      const testing::RunResult packed = testing::Run(
          testing::ShellQuote(testing::PackerPath().string()) + " pack " + testing::ShellQuote(site.string()) +
          " -o " + testing::ShellQuote((Files->Path() / (protect ? "locked" : "open")).string()) +
          " --runtime /bin/true --compact --no-search" + (protect ? " --protect --set AppPassword=sesame" : ""));
      ASSERT_EQ(0, packed.ExitCode) << packed.Err;
    }
  }
  static void TearDownTestSuite() { delete Files; }

  void SetUp() override {
    TExeHtmlSite::TOpened opened = TExeHtmlSite::Open((Files->Path() / (GetParam() ? "locked" : "open")).string());
    ASSERT_TRUE(opened.Status.IsOk()) << opened.Status.Message();
    FSite = std::move(opened.Site);
    if (GetParam()) {
      // The settings are read before the archive is unlocked, because the check against
      // AppPassword yields the key that Unlock needs.
      const TAccessPassword::TCheck check =
          TAccessPassword(TPublicationSettings::Read(FSite->IniFile()).AppPassword).Check("sesame");
      ASSERT_TRUE(check.Accepted);
      ASSERT_EQ(TExtractResult::Ok, FSite->Unlock(check.Key));
    }
    FProtocol = std::make_unique<TInternetProtocol>();
    FProtocol->SetProtocol("tvp");
    FProtocol->OnRequestStream = [this](TInternetProtocol&, const std::string& request,
                                        std::unique_ptr<TServedContent>& stream) {
      // The content may be null, hence the test before Deferred is read. Only deferred content is
      // counted, so what is served whole leaves Streamed alone.
      stream = ResolveStreamedRequest(FSite->ZipFile(), "site", request).TakeContent();
      if (stream && stream->Deferred) ++Streamed;
    };
    TWebContext::Shared();
    FProtocol->SetActive(true);
    FSchemeView = std::make_unique<testing::TSchemeView>();
  }

  void TearDown() override {
    // The order matters. The view goes first so that it asks for nothing more, then the loop runs
    // until no streamed body is left, and the site goes last because the protocol's handler uses
    // its archive.
    FSchemeView.reset();
    EXPECT_TRUE(testing::PumpUntil([] { return TStreamedBody::Running() == 0; }));
    FProtocol.reset();
    FSite.reset();
  }

  std::string Js(const std::string& body) {
    // The body becomes an async function, so it can use await and return. The result comes back as
    // JSON text, which lets a test compare several values as one string.
    return testing::RunAsync(FSchemeView->View(), "return JSON.stringify(await (async () => {" + body + "})());");
  }

  static inline testing::TempDir* Files = nullptr;
  std::unique_ptr<TExeHtmlSite> FSite;
  std::unique_ptr<TInternetProtocol> FProtocol;
  std::unique_ptr<testing::TSchemeView> FSchemeView;
  int Streamed = 0;
};

TEST_P(CompactScheme, APageItsStyleSheetAndALongTextAreServed) {
  ASSERT_TRUE(FSchemeView->Load("tvp://site/page7.html"));
  EXPECT_EQ("[\"Page 7\",\"rgb(0, 128, 0)\"]",
            Js("const h = document.getElementById('title'); return [h.textContent, getComputedStyle(h).color];"));
  const std::string text = LongText();
  // The sum wraps at 32 bits, as the script's ">>> 0" does: 4294967295 plus 2 gives 1 on both
  // sides.
  std::uint32_t sum = 0;
  for (const char c : text) sum += static_cast<unsigned char>(c);
  // The first size is quoted because a header's value is text, while the bytes counted by the
  // script are a number.
  EXPECT_EQ("[\"" + std::to_string(text.size()) + "\"," + std::to_string(text.size()) + "," + std::to_string(sum) + "]",
            Js("const r = await fetch('long.txt'); const rd = r.body.getReader(); let n = 0, sum = 0;"
               "for (;;) { const {done, value} = await rd.read(); if (done) break;"
               "  n += value.length; for (const b of value) sum = (sum + b) >>> 0; }"
               "return [r.headers.get('content-length'), n, sum];"));
  EXPECT_EQ(1, Streamed);  // the long text, and only it, took the streamed road
}

// The names replace the index at the end of the test's name, giving "/Plain" and "/Protected".
INSTANTIATE_TEST_SUITE_P(Forms, CompactScheme, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Protected" : "Plain"; });

}  // namespace
}  // namespace tolvane
