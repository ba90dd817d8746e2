// Sealed entries and protected publications: what opens with the key, from any offset, and
// what every kind of tampering yields.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "Runtime/Core/ExeHtmlSite.h"
#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Core/SealedEntry.h"
#include "Runtime/Core/Settings.h"
#include "Tools/Pack/ConfigText.h"
#include "Tools/Pack/ZipWriter.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << TSealedEntry::kChunkShift;

TContentKey FilledKey(std::uint8_t fill) {
  std::uint8_t bytes[TContentKey::kSize];
  std::memset(bytes, fill, sizeof bytes);
  return TContentKey(bytes);
}

// No copy is made, so each test keeps the sealed bytes in a named string for as long as the entry
// is read.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Everything ReadFrom hands out from offset.
std::string ReadFrom(const TSealedEntry& entry, std::uint64_t offset, TExtractResult& result) {
  // Pieces are joined in the order they arrive. On a failure, out still holds whatever was handed
  // out first, so an empty string proves that nothing was.
  std::string out;
  result = entry.ReadFrom(offset, [&](std::span<const std::uint8_t> c) { out.append(reinterpret_cast<const char*>(c.data()), c.size()); });
  return out;
}

TEST(SealedEntryTest, OpensWholeAndFromAnyOffset) {
  std::string text;
  // Numbered lines repeat enough to compress well, and the text spans at least three chunks of
  // plain bytes. The pseudo-random cases don't shrink, so they are stored uncompressed.
  for (int i = 0; text.size() < 3 * kChunk; ++i) text += "line " + std::to_string(i) + "\n";
  const struct {
    const char* Name;
    std::string Plain;
    bool Compressed;
  } cases[] = {
      {"empty", "", false},
      {"short", "hello", false},
      {"one chunk exactly", testing::PseudoRandomBytes(kChunk, 1), false},
      {"random, several chunks", testing::PseudoRandomBytes(3 * kChunk + 17, 2), false},
      {"text, compressed", text, true},
  };
  const TContentKey key = FilledKey(7);
  for (const auto& c : cases) {
    const std::string sealed = TSealedEntry::Seal("site/a.bin", c.Plain, key);
    TSealedEntry entry;
    ASSERT_EQ(TExtractResult::Ok, entry.Open(Bytes(sealed), "site/a.bin", key)) << c.Name;
    EXPECT_EQ(c.Compressed, entry.Compressed()) << c.Name;
    EXPECT_EQ(c.Plain.size(), entry.Size()) << c.Name;
    TMemoryStream whole;
    // Two bytes go in first to show that ExtractTo appends to the stream and leaves what was
    // there.
    whole.Write("ab", 2);
    ASSERT_EQ(TExtractResult::Ok, entry.ExtractTo(whole)) << c.Name;
    EXPECT_EQ("ab" + c.Plain, std::string(whole.View())) << c.Name;
    // The offsets lie on both sides of a chunk border, inside the third chunk and at the very end,
    // where the result is empty but still Ok. Those past the end are skipped: "hello" is read from
    // 0, 1 and 5.
    for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{kChunk - 1}, std::uint64_t{kChunk},
                                 std::uint64_t{2 * kChunk + 5}, std::uint64_t{c.Plain.size()}}) {
      if (offset > c.Plain.size()) continue;
      TExtractResult r;
      EXPECT_EQ(c.Plain.substr(offset), ReadFrom(entry, offset, r)) << c.Name << " from " << offset;
      EXPECT_EQ(TExtractResult::Ok, r) << c.Name << " from " << offset;
    }
  }
}

TEST(SealedEntryTest, SeekingOpensNoChunkBeforeTheOffset) {
  const std::string plain = testing::PseudoRandomBytes(4 * kChunk, 3);
  std::string sealed = TSealedEntry::Seal("v.webm", plain, FilledKey(1));
  sealed[TSealedEntry::kHeaderSize + 10] ^= 1;  // the first chunk no longer opens
  TSealedEntry entry;
  // Open succeeds although the first chunk is damaged: chunks are checked when they are read, not
  // here.
  ASSERT_EQ(TExtractResult::Ok, entry.Open(Bytes(sealed), "v.webm", FilledKey(1)));
  TExtractResult r;
  // The offset lies 3 bytes into the chunk of index 2, so the damaged chunk 0 is not touched.
  // Reading from 0 needs it and fails before a single byte is handed out.
  EXPECT_EQ(plain.substr(2 * kChunk + 3), ReadFrom(entry, 2 * kChunk + 3, r));
  EXPECT_EQ(TExtractResult::Ok, r);
  EXPECT_EQ("", ReadFrom(entry, 0, r));
  EXPECT_EQ(TExtractResult::Damaged, r);
}

TEST(SealedEntryTest, TamperingAndWrongKeysOpenNothing) {
  const std::string plain = testing::PseudoRandomBytes(3 * kChunk + 100, 4);
  const std::string text(5000, 'x');
  const TContentKey key = FilledKey(9);
  const std::string sealed = TSealedEntry::Seal("site/v.bin", plain, key);
  // A full chunk is stored as its data followed by its tag. The plain text of 3 * kChunk + 100
  // bytes thus gives three such spans and a shorter last one, and first + chunkSpan is where the
  // second chunk begins.
  const std::size_t chunkSpan = kChunk + TSealedEntry::kTagSize;
  const std::size_t first = TSealedEntry::kHeaderSize;
  auto flip = [&](std::size_t at) { std::string s = sealed; s[at] ^= 0x20; return s; };
  std::string swapped = sealed;
  std::memcpy(swapped.data() + first, sealed.data() + first + chunkSpan, chunkSpan);
  std::memcpy(swapped.data() + first + chunkSpan, sealed.data() + first, chunkSpan);
  // Ends exactly on a chunk border, so the chunks left are intact; only the entry as a whole shows
  // that one is missing.
  std::string withoutLast = sealed.substr(0, first + 3 * chunkSpan);
  // Name2 and Key are what the entry is opened with, which may differ from what it was sealed
  // with. A wrong key can't be told from changed data and gives Damaged; only the empty key gives
  // WrongPassword.
  const struct {
    const char* Name;
    std::string Stored;
    std::string Name2;
    TContentKey Key;
    TExtractResult Want;
  } cases[] = {
      {"a byte of the data", flip(first + chunkSpan + 5), "site/v.bin", key, TExtractResult::Damaged},
      {"a byte of a tag", flip(first + kChunk + 3), "site/v.bin", key, TExtractResult::Damaged},
      {"the file size in the header", flip(16), "site/v.bin", key, TExtractResult::Damaged},
      {"the nonce in the header", flip(40), "site/v.bin", key, TExtractResult::Damaged},
      {"the magic", flip(0), "site/v.bin", key, TExtractResult::Damaged},
      {"two chunks swapped", swapped, "site/v.bin", key, TExtractResult::Damaged},
      {"cut by a byte", sealed.substr(0, sealed.size() - 1), "site/v.bin", key, TExtractResult::Damaged},
      {"cut by its last chunk", withoutLast, "site/v.bin", key, TExtractResult::Damaged},
      {"only the header", sealed.substr(0, first), "site/v.bin", key, TExtractResult::Damaged},
      {"stored under another name", sealed, "site/w.bin", key, TExtractResult::Damaged},
      {"another key", sealed, "site/v.bin", FilledKey(10), TExtractResult::Damaged},
      {"another publication's entry", TSealedEntry::Seal("site/v.bin", plain, FilledKey(11)), "site/v.bin", key, TExtractResult::Damaged},
      {"no key", sealed, "site/v.bin", TContentKey(), TExtractResult::WrongPassword},
      {"not sealed at all", plain, "site/v.bin", key, TExtractResult::Damaged},
  };
  for (const auto& c : cases) {
    TSealedEntry entry;
    // A change may be found by Open or not until ExtractTo, so r takes whichever result comes
    // last. In the first case the damage is in the second chunk: the first one opens well, yet the
    // stream must end up with just "ab".
    TExtractResult r = entry.Open(Bytes(c.Stored), c.Name2, c.Key);
    TMemoryStream stream;
    stream.Write("ab", 2);
    if (r == TExtractResult::Ok) r = entry.ExtractTo(stream);
    EXPECT_EQ(c.Want, r) << c.Name;
    EXPECT_EQ("ab", std::string(stream.View())) << c.Name;  // nothing of it is handed out
  }
  // A compressed entry too.
  std::string sealedText = TSealedEntry::Seal("t", text, key);
  sealedText[sealedText.size() - 1] ^= 1;
  TSealedEntry entry;
  ASSERT_EQ(TExtractResult::Ok, entry.Open(Bytes(sealedText), "t", key));
  TMemoryStream stream;
  EXPECT_EQ(TExtractResult::Damaged, entry.ExtractTo(stream));
  EXPECT_EQ(0u, stream.Size());
  TExtractResult r;
  EXPECT_EQ("", ReadFrom(entry, 0, r));
  EXPECT_EQ(TExtractResult::Damaged, r);
}

// A protected publication as the packer writes it: the clear settings, the sealed complete ones
// and the sealed site.
class ProtectedSiteTest : public ::testing::Test {
protected:
  // The key is made first because the sealing function reads Key for each sealed entry. Its
  // setting text goes into both settings entries, while the key itself is kept only in the
  // fixture. The two entries differ in AppTitle, Full or Clear, which tells a test which one is
  // being read.
  void SetUp() override {
    const TAccessPassword::TNewKey made = TAccessPassword::NewKey("Open Sesame", {1024, 1});
    Setting = made.Setting;
    Key = made.Key;
    TZipWriter writer(build::kArchivePassword);
    TZipWriter::TEntryOptions sealed;
    sealed.Transform = [&](std::string_view name, std::string_view bytes) { return TSealedEntry::Seal(name, bytes, Key); };
    writer.Add("site/index.html", "<p><!--template:part.html--></p>", 1700000000, sealed);
    writer.Add("site/part.html", "part", 1700000000, sealed);
    // Slipped in by someone holding the archive password: not sealed, never served.
    writer.Add("site/injected.html", "<script>steal()</script>", 1700000000);
    writer.Add(kProtectedSettingsEntry,
               EncodeConfigText("[Tolvane]\r\nAppTitle=Full\r\nRootDirName=site\r\nIndexPage=site/index.html\r\nAppPassword=" + Setting),
               1700000000, sealed);
    writer.Add("tv-config", EncodeConfigText("[Tolvane]\r\nAppTitle=Clear\r\nAppPassword=" + Setting), 1700000000);
    TExeHtmlSite::TOpened opened = TExeHtmlSite::FromArchive(writer.Finish());
    // A fatal failure in SetUp keeps the test body from running, so the tests can use Site without
    // a null check.
    ASSERT_TRUE(opened.Status.IsOk()) << opened.Status.Message();
    Site = std::move(opened.Site);
  }
  std::string Setting;
  TContentKey Key;
  std::unique_ptr<TExeHtmlSite> Site;
};

TEST_F(ProtectedSiteTest, NothingIsServedBeforeTheKeyAndEverythingAfter) {
  ASSERT_TRUE(Site->IsProtected());
  EXPECT_EQ("Clear", TPublicationSettings::Read(Site->IniFile()).AppTitle);
  // A locked entry yields a message, unlike a missing one, which yields no stream and no text.
  TResolvedRequest locked = ResolveRequest(Site->ZipFile(), "site", "//site/part.html");
  EXPECT_EQ(nullptr, locked.Stream);
  EXPECT_EQ("File \"site/part.html\" can't be read. Error message: wrong password.", locked.ErrorMessage);

  // Unlock changes the site in place: from here on IniFile() gives the complete settings and the
  // sealed entries of ZipFile() open.
  ASSERT_EQ(TExtractResult::Ok, Site->Unlock(Key));
  const TPublicationSettings settings = TPublicationSettings::Read(Site->IniFile());
  EXPECT_EQ("Full", settings.AppTitle);
  EXPECT_EQ("site/index.html", settings.IndexPage);
  TResolvedRequest page = ResolveRequest(Site->ZipFile(), "site", "//site/index.html");
  ASSERT_NE(nullptr, page.Stream);
  EXPECT_EQ("<p>part</p>", std::string(page.Stream->View()));
  EXPECT_EQ("", page.ErrorMessage);

  // Once a publication is protected, an entry that isn't sealed counts as damaged, even though the
  // archive password fits it.
  TResolvedRequest injected = ResolveRequest(Site->ZipFile(), "site", "//site/injected.html");
  EXPECT_EQ(nullptr, injected.Stream);
  EXPECT_NE(std::string::npos, injected.ErrorMessage.find("damaged")) << injected.ErrorMessage;
  // Neither settings entry is site content.
  for (const char* name : {"//tv-protected-config", "//TV-Protected-Config", "//tv-config"}) {
    EXPECT_EQ(nullptr, ResolveRequest(Site->ZipFile(), "site", name).Stream) << name;
  }
}

TEST_F(ProtectedSiteTest, AWrongKeyOpensNeitherSettingsNorContent) {
  // A failed Unlock leaves the site as it was: the clear settings still stand and the content
  // stays closed.
  EXPECT_EQ(TExtractResult::Damaged, Site->Unlock(FilledKey(3)));
  EXPECT_EQ("Clear", TPublicationSettings::Read(Site->IniFile()).AppTitle);
  EXPECT_EQ(nullptr, ResolveRequest(Site->ZipFile(), "site", "//site/part.html").Stream);
}

}  // namespace
}  // namespace tolvane
