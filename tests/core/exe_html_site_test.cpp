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

// The ELF magic is split in two literals because "E" is a hex digit and would otherwise run into
// the \x7F escape. With the 4000 filler bytes the image is 4004 bytes long, a figure the payload
// cases below build on.
const std::string kImage = std::string(
                               "\x7F"
                               "ELF",
                               4) +
                           std::string(4000, '\x02');

// Puts the byte order mark FF FE first and a zero high byte after each character, so "[T" becomes
// FF FE 5B 00 54 00. This holds for ASCII input only.
std::string Utf16Le(std::string_view ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}
const std::string kConfig = Utf16Le("[Tolvane]\r\nAppTitle=Demo\r\nIndexPage=site/index.html\r\nRootDirName=site\r\n");

// Both entries are encrypted with the given password. Without tv-config the archive still opens,
// but there are no settings to read.
std::string Archive(const std::string& password, bool withConfig) {
  TZipWriter w(password);
  w.Add("site/index.html", "<h1>Hi</h1>", 1700000000);
  if (withConfig) w.Add("tv-config", kConfig, 1700000000);
  return w.Finish();
}

// "<default>" comes back only when the key was not read, so a test can tell lost settings from
// loaded ones.
std::string Title(const TExeHtmlSite& site) { return site.IniFile().ReadString("Tolvane", "AppTitle", "<default>"); }

TEST(ExeHtmlSite, OpensAPackedPublicationWithItsSettings) {
  TempDir dir;
  const std::string path = (dir / "pub").string();
  // An empty string from WriteExecutableFile means success; otherwise the returned text shows up
  // in the test's failure message.
  ASSERT_EQ("", WriteExecutableFile(path, EmbedPayload({reinterpret_cast<const std::uint8_t*>(kImage.data()), kImage.size()},
                                                       Archive(build::kArchivePassword, true))));
  const TExeHtmlSite::TOpened o = TExeHtmlSite::Open(path);
  ASSERT_EQ(TOpenResult::TCode::Ok, o.Status.Code()) << o.Status.Message();
  ASSERT_TRUE(o.Site);
  EXPECT_EQ("Demo", Title(*o.Site));
  EXPECT_EQ("site/index.html", o.Site->IniFile().ReadString("Tolvane", "IndexPage", ""));
  TMemoryStream s;
  o.Site->ZipFile().ExtractToStream("Site/Index.HTML", s);
  EXPECT_EQ("<h1>Hi</h1>", s.View());
}

TEST(ExeHtmlSite, MissingOrUnreadableConfigLeavesDefaults) {
  const auto noConfig = TExeHtmlSite::FromArchive(Archive(build::kArchivePassword, false));
  ASSERT_TRUE(noConfig.Site) << noConfig.Status.Message();
  EXPECT_EQ("<default>", Title(*noConfig.Site));

  // Another password: the directory opens, but no entry yields its bytes. The writer draws a
  // new encryption header each time, so one wrong password in 256 passes an entry's one-byte
  // check by chance; that entry then decodes as damaged data (served as the archive rules say).
  const auto wrong = TExeHtmlSite::FromArchive(Archive("another password", true));
  ASSERT_TRUE(wrong.Site) << wrong.Status.Message();
  EXPECT_EQ(2, wrong.Site->ZipFile().Count());
  EXPECT_EQ("<default>", Title(*wrong.Site));
  TMemoryStream s;
  const TExtractResult result = wrong.Site->ZipFile().Extract(wrong.Site->ZipFile().FindFile("site/index.html"), s);
  // Which branch runs depends on the random encryption header, so both outcomes are accepted. A
  // refused password must leave the stream empty, while an entry that passed the check may have
  // written some bytes before the fault showed.
  if (result == TExtractResult::WrongPassword) {
    EXPECT_EQ(0u, s.Size());
  } else {
    EXPECT_TRUE(result == TExtractResult::Damaged || result == TExtractResult::CrcMismatch) << ToString(result);
    EXPECT_NE("<h1>Hi</h1>", s.View());
  }
}

TEST(ExeHtmlSite, ReadsAnArchiveFromInfoZip) {
  TempDir dir;
  WriteFile(dir / "src/site/index.html", "<p>zip</p>");
  WriteFile(dir / "src/tv-config", kConfig);
  // Changing into src first makes zip store the names as site/index.html and tv-config, without
  // the temporary folder's path. The "-" sends the archive to standard output, which r.Out holds,
  // and -q keeps messages out of it.
  const auto r = testing::Run("cd " + ShellQuote((dir / "src").string()) + " && zip -q -P " +
                              ShellQuote(build::kArchivePassword) + " - site/index.html tv-config");
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  const auto site = TExeHtmlSite::FromArchive(r.Out);
  ASSERT_TRUE(site.Site) << site.Status.Message();
  EXPECT_EQ("Demo", Title(*site.Site));

  const auto notZip = TExeHtmlSite::FromArchive("not a zip");
  EXPECT_EQ(TOpenResult::TCode::Failed, notZip.Status.Code());
  EXPECT_FALSE(notZip.Site);
}

TEST(ExeHtmlSite, PayloadFailures) {
  TempDir dir;
  // Builds the 16 bytes that end a packed file: the payload length as 8 little-endian bytes, then
  // the 8-byte mark. For 4005 the length starts A5 0F, followed by six zeros. The explicit size 8
  // keeps the mark's final zero.
  const auto trailer = [](std::uint64_t n) {
    std::string t;
    for (int i = 0; i < 8; ++i) t += static_cast<char>((n >> (8 * i)) & 0xFF);
    return t + std::string("TVNDATA\0", 8);
  };
  struct Case {
    const char* What;
    std::string Bytes;
    TOpenResult::TCode Status;
    const char* ErrorHas;
  };
  using S = TOpenResult::TCode;
  // The payload sits right before the trailer. "not a zip" is 9 bytes, so its length fits and only
  // the archive check fails, whereas 4005 asks for one byte more than the 4004 in front of the
  // trailer.
  const std::vector<Case> cases = {
      {"the runtime without a publication", kImage + trailer(0), S::Empty, ""},
      {"no payload", kImage, S::Failed, "no publication payload"},
      {"length does not fit", kImage + trailer(kImage.size() + 1), S::Failed, "does not fit"},
      {"not a ZIP archive", kImage + "not a zip" + trailer(9), S::Failed, "not a ZIP archive"},
  };
  for (const Case& c : cases) {
    const std::string path = (dir / "case").string();
    WriteFile(path, c.Bytes);
    const TExeHtmlSite::TOpened o = TExeHtmlSite::Open(path);
    const std::string& error = o.Status.Message();
    EXPECT_EQ(c.Status, o.Status.Code()) << c.What;
    EXPECT_FALSE(o.Site) << c.What;
    // An empty ErrorHas is found at position 0, so the Empty case passes here whatever its
    // message.
    EXPECT_NE(std::string::npos, error.find(c.ErrorHas)) << c.What << ": " << error;
    if (c.Status == S::Failed) {
      EXPECT_NE(std::string::npos, error.find(path)) << c.What << ": " << error;
    }
    EXPECT_EQ(std::string::npos, error.find('\n')) << "one line";
  }
  const TExeHtmlSite::TOpened missing = TExeHtmlSite::Open((dir / "missing").string());
  EXPECT_EQ(S::Failed, missing.Status.Code());
  EXPECT_NE(std::string::npos, missing.Status.Message().find("missing"));
}

}  // namespace
}  // namespace tolvane
