// Opening a publication from a packed file: payload, archive and settings together.
#include <gtest/gtest.h>

#include <string>

#include "BuildConfig.h"
#include "Runtime/Core/ExeHtmlSite.h"
#include "Tools/Pack/Embed.h"
#include "Tools/Pack/ZipWriter.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using testing::ShellQuote;
using testing::TempDir;
using testing::WriteFile;

const std::string kImage = std::string("\x7F" "ELF", 4) + std::string(4000, '\x02');

std::string Utf16Le(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}
const std::string kConfig = Utf16Le("[Tolvane]\r\nAppTitle=Demo\r\nIndexPage=site/index.html\r\nRootDirName=site\r\n");

std::string Archive(const std::string& password, bool withConfig) {
  TZipWriter w(password);
  w.Add("site/index.html", "<h1>Hi</h1>", 1700000000);
  if (withConfig) w.Add("tv-config", kConfig, 1700000000);
  return w.Finish();
}

struct Opened {
  std::unique_ptr<TExeHtmlSite> Site;
  TExeHtmlSite::TOpenStatus Status;
  std::string Error;
};
Opened OpenFile(const std::string& path) {
  Opened o;
  o.Site = TExeHtmlSite::Open(path, o.Status, o.Error);
  return o;
}
std::string Title(const TExeHtmlSite& site) { return site.IniFile().ReadString("Tolvane", "AppTitle", "<default>"); }

TEST(ExeHtmlSite, OpensAPackedPublicationWithItsSettings) {
  TempDir dir;
  const std::string path = (dir / "pub").string();
  ASSERT_EQ("", WriteExecutableFile(path, EmbedPayload({reinterpret_cast<const std::uint8_t*>(kImage.data()), kImage.size()},
                                                       Archive(build::kArchivePassword, true))));
  const Opened o = OpenFile(path);
  ASSERT_EQ(TExeHtmlSite::TOpenStatus::Ok, o.Status) << o.Error;
  ASSERT_TRUE(o.Site);
  EXPECT_EQ("Demo", Title(*o.Site));
  EXPECT_EQ("site/index.html", o.Site->IniFile().ReadString("Tolvane", "IndexPage", ""));
  TMemoryStream s;
  o.Site->ZipFile().ExtractToStream("Site/Index.HTML", s);
  EXPECT_EQ("<h1>Hi</h1>", s.View());
}

TEST(ExeHtmlSite, MissingOrUnreadableConfigLeavesDefaults) {
  std::string error;
  auto noConfig = TExeHtmlSite::FromArchive(Archive(build::kArchivePassword, false), error);
  ASSERT_TRUE(noConfig) << error;
  EXPECT_EQ("<default>", Title(*noConfig));

  // Another password: the directory opens, but no entry yields a byte.
  auto wrong = TExeHtmlSite::FromArchive(Archive("another password", true), error);
  ASSERT_TRUE(wrong) << error;
  EXPECT_EQ(2, wrong->ZipFile().Count());
  EXPECT_EQ("<default>", Title(*wrong));
  TMemoryStream s;
  wrong->ZipFile().ExtractToStream("site/index.html", s);
  EXPECT_EQ(0u, s.Size());
}

TEST(ExeHtmlSite, ReadsAnArchiveFromInfoZip) {
  TempDir dir;
  WriteFile(dir / "src/site/index.html", "<p>zip</p>");
  WriteFile(dir / "src/tv-config", kConfig);
  const auto r = testing::Run("cd " + ShellQuote((dir / "src").string()) + " && zip -q -P " +
                              ShellQuote(build::kArchivePassword) + " - site/index.html tv-config");
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  std::string error;
  auto site = TExeHtmlSite::FromArchive(r.Out, error);
  ASSERT_TRUE(site) << error;
  EXPECT_EQ("Demo", Title(*site));
}

TEST(ExeHtmlSite, PayloadFailures) {
  TempDir dir;
  const auto trailer = [](std::uint64_t n) {
    std::string t;
    for (int i = 0; i < 8; ++i) t += static_cast<char>((n >> (8 * i)) & 0xFF);
    return t + std::string("TVNDATA\0", 8);
  };
  struct Case { const char* What; std::string Bytes; TExeHtmlSite::TOpenStatus Status; const char* ErrorHas; };
  using S = TExeHtmlSite::TOpenStatus;
  const std::vector<Case> cases = {
      {"the runtime without a publication", kImage + trailer(0), S::EmptyPayload, ""},
      {"no payload", kImage, S::Fatal, "no publication payload"},
      {"length does not fit", kImage + trailer(kImage.size() + 1), S::Fatal, "does not fit"},
      {"not a ZIP archive", kImage + "not a zip" + trailer(9), S::Fatal, "not a ZIP archive"},
  };
  for (const Case& c : cases) {
    const std::string path = (dir / "case").string();
    WriteFile(path, c.Bytes);
    const Opened o = OpenFile(path);
    EXPECT_EQ(c.Status, o.Status) << c.What;
    EXPECT_FALSE(o.Site) << c.What;
    EXPECT_NE(std::string::npos, o.Error.find(c.ErrorHas)) << c.What << ": " << o.Error;
    if (c.Status == S::Fatal) {
      EXPECT_NE(std::string::npos, o.Error.find(path)) << c.What << ": " << o.Error;
    }
    EXPECT_EQ(std::string::npos, o.Error.find('\n')) << "one line";
  }
  const Opened missing = OpenFile((dir / "missing").string());
  EXPECT_EQ(S::Fatal, missing.Status);
  EXPECT_NE(std::string::npos, missing.Error.find("missing"));
}

}  // namespace
}  // namespace tolvane
