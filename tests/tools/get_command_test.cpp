// "tolvane-pack get": what the runtime serves for a tvp URL, from a publication made by the
// real packer and from an archive made by 7-Zip.
#include <gtest/gtest.h>

#include <string>

#include "BuildConfig.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using namespace std::string_literals;
using testing::RunResult;
using testing::ShellQuote;

// Packs one small site when the suite starts, then runs the packer's get command as a separate
// process and compares its standard output, standard error and exit code with what a tvp URL
// should yield. Get builds the command line and passes it to Tool, which starts the packer. Dir is
// shared by the whole suite, so files added by one test stay until the suite is torn down; the
// 7-Zip test therefore works under names of its own.
class GetCommandTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir = new testing::TempDir;
    // menu.html includes foot.html in turn, so serving this page takes a template inside a
    // template.
    testing::WriteFile(*Dir / "site/index.html", "<body><!--template:parts/menu.html--></body>");
    testing::WriteFile(*Dir / "site/parts/menu.html", "<nav>menu</nav><!--template:parts/foot.html-->");
    // A lone A9 byte is not valid UTF-8; finding it unchanged in the output shows that pages are
    // served as bytes.
    testing::WriteFile(*Dir / "site/parts/foot.html", "<footer>\xA9</footer>");
    testing::WriteFile(*Dir / "site/my page.html", "blank");
    testing::WriteFile(*Dir / "site/caf\xC3\xA9.html", "accent");
    testing::WriteFile(*Dir / "site/img/a.bin", Binary());
    // Any executable can carry the payload; the command reads only the archive.
    const RunResult r = Tool("pack " + Q(*Dir / "site") + " -o " + Q(*Dir / "pub") +
                             " --root site --index site/index.html --runtime /bin/true --set AppPassword=secret");
    ASSERT_EQ(0, r.ExitCode) << r.Err;
  }
  static void TearDownTestSuite() { delete Dir; }

  // The s suffix keeps the leading zero byte, which would end a plain C string at length 0. The
  // template mark inside must come out unexpanded, because the entry is no page.
  static std::string Binary() { return "\x00\x01<!--template:parts/menu.html-->\xFF"s; }
  static std::string Q(const std::filesystem::path& p) { return ShellQuote(p.string()); }
  static RunResult Tool(const std::string& args) {
    return testing::Run(ShellQuote(testing::PackerPath().string()) + " " + args);
  }
  static RunResult Get(const std::string& url, const std::string& pub = "pub") {
    return Tool("get " + Q(*Dir / pub) + " " + ShellQuote(url));
  }

  static inline testing::TempDir* Dir = nullptr;
};

TEST_F(GetCommandTest, WritesWhatTheRuntimeServes) {
  // The second URL varies the letter case of the scheme, adds a third slash and carries a query
  // and a fragment; it must still reach the same page as the first.
  const std::pair<std::string, std::string> cases[] = {
      {"tvp://site/index.html", "<body><nav>menu</nav><footer>\xA9</footer></body>"},
      {"TVP:///site/index.html?x=1#top", "<body><nav>menu</nav><footer>\xA9</footer></body>"},
      {"tvp://site/my%20page.html", "blank"},
      {"tvp://site/my page.html", "blank"},
      {"tvp://site/caf%C3%A9.html", "accent"},
      {"tvp://site/caf\xC3\xA9.html", "accent"},
      {"tvp://site/img/a.bin", Binary()},
  };
  for (const auto& [url, want] : cases) {
    const RunResult r = Get(url);
    EXPECT_EQ(0, r.ExitCode) << url << ": " << r.Err;
    EXPECT_EQ(want, r.Out) << url;
    EXPECT_EQ("", r.Err) << url;
  }
}

TEST_F(GetCommandTest, FailedRequestsWriteNothing) {
  // tv-config is an entry of the archive, yet a URL must not fetch it. The others are an absent
  // page, a malformed percent escape, a foreign scheme and no scheme.
  for (const char* url : {"tvp://site/missing.html", "tvp://tv-config", "tvp://site/a%zz.html",
                          "http://site/index.html", "no-colon"}) {
    const RunResult r = Get(url);
    EXPECT_EQ(1, r.ExitCode) << url;
    EXPECT_EQ("", r.Out) << url;
    EXPECT_NE(std::string::npos, r.Err.find("tolvane-pack: ")) << url << ": " << r.Err;
  }
  const RunResult noPub = Get("tvp://site/index.html", "nothing-here");
  EXPECT_EQ(1, noPub.ExitCode);
  EXPECT_EQ("", noPub.Out);
  const RunResult usage = Tool("get " + Q(*Dir / "pub"));
  EXPECT_EQ(1, usage.ExitCode);
  EXPECT_NE(std::string::npos, usage.Err.find("usage"));
}

TEST_F(GetCommandTest, ServesAnArchiveMadeBy7Zip) {
  // A 7-Zip archive with its own settings entry, embedded unchanged.
  testing::WriteFile(*Dir / "z/tv-config", "[Tolvane]\r\nRootDirName=site\r\n");
  // The page is nothing but a template mark, so the expected output can only come from reading
  // both entries.
  testing::WriteFile(*Dir / "z/site/index.html", "<!--template:parts/menu.html-->");
  testing::WriteFile(*Dir / "z/site/parts/menu.html", "seven");
  // Changing into z first makes the entry names start at site/ and tv-config, without the
  // temporary folder's path.
  RunResult r = testing::Run("cd " + Q(*Dir / "z") + " && 7z a -tzip -mem=ZipCrypto -p" +
                             ShellQuote(build::kArchivePassword) + " ../z.zip site tv-config >/dev/null");
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  r = Tool("embed " + Q(*Dir / "z.zip") + " -o " + Q(*Dir / "zpub") + " --runtime /bin/true");
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  r = Get("tvp://site/index.html", "zpub");
  EXPECT_EQ(0, r.ExitCode) << r.Err;
  EXPECT_EQ("seven", r.Out);
}

}  // namespace
}  // namespace tolvane
