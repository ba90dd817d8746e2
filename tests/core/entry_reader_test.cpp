// Entries read from an offset, as the media path reads them to answer a range: every kind of
// entry the stores hold gives exactly the bytes from the offset on, and a damaged one stops
// without handing out wrong bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Runtime/Core/FolderStore.h"
#include "Runtime/Core/SealedEntry.h"
#include "Runtime/Core/ZipReader.h"
#include "Tools/Pack/ZipWriter.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

const std::string kPw = "entry-reader-test";
constexpr std::size_t kChunk = 64 * 1024;

std::string Text(std::size_t n) {
  std::string s;
  for (int i = 0; s.size() < n; ++i) s += "frame " + std::to_string(i * 7919 % 100003) + "\n";
  s.resize(n);
  return s;
}

TContentKey Key() {
  std::uint8_t bytes[TContentKey::kSize];
  std::memset(bytes, 5, sizeof bytes);
  return TContentKey(bytes);
}

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string ReadFrom(const TEntryReader& reader, std::uint64_t offset, TExtractResult& result) {
  std::string out;
  result = reader.ReadFrom(offset, [&](std::span<const std::uint8_t> c) {
    EXPECT_LE(c.size(), kChunk);
    out.append(reinterpret_cast<const char*>(c.data()), c.size());
  });
  return out;
}

// Three chunks and a bit: offsets inside a chunk, on a chunk's edge and at the last byte.
const std::string kRandom = testing::PseudoRandomBytes(3 * kChunk + 123, 1);
const std::string kText = Text(3 * kChunk + 123);

struct TArchive {
  std::string Bytes;
  TZipReader Zip{kPw};
};

std::unique_ptr<TArchive> Archive(bool sealed) {
  auto a = std::make_unique<TArchive>();
  TZipWriter w(kPw);
  using M = TZipWriter::TMethod;
  TZipWriter::TEntryOptions seal;
  const TContentKey key = Key();
  seal.Transform = [&](std::string_view name, std::string_view bytes) { return TSealedEntry::Seal(name, bytes, key); };
  if (sealed) {
    w.Add("site/random.webm", kRandom, 1700000000, seal);  // sealed as it is
    w.Add("site/text.vtt", kText, 1700000000, seal);       // sealed compressed
  } else {
    w.Add("site/stored.webm", kRandom, 1700000000, {M::Stored, false, false});
    w.Add("site/stored-zipcrypto.webm", kRandom, 1700000000, {M::Stored, true, false});
    w.Add("site/deflated.vtt", kText, 1700000000, {M::Deflate, false, false});
    w.Add("site/deflated-zipcrypto.vtt", kText, 1700000000, {M::Deflate, true, false});
  }
  w.Add("tv-config", "[Tolvane]\r\n", 1700000000);
  a->Bytes = w.Finish();
  EXPECT_TRUE(a->Zip.Open(tolvane::Bytes(a->Bytes)).IsOk());
  if (sealed) {
    a->Zip.SetSealed(true);
    a->Zip.SetContentKey(key);
  }
  return a;
}

TEST(EntryReaderTest, EveryKindOfEntryReadsFromAnyOffset) {
  const auto plain = Archive(false);
  const auto sealed = Archive(true);
  testing::TempDir folder;
  testing::WriteFile(folder.Path() / "clip.webm", kRandom);
  TFolderStore files;
  ASSERT_TRUE(files.Open(folder.Path().string(), "site").IsOk());

  const struct {
    const TPublicationStore& Store;
    const char* Name;
    const std::string& Content;
  } cases[] = {
      {plain->Zip, "site/stored.webm", kRandom},
      {plain->Zip, "site/stored-zipcrypto.webm", kRandom},
      {plain->Zip, "site/deflated.vtt", kText},
      {plain->Zip, "site/deflated-zipcrypto.vtt", kText},
      {sealed->Zip, "site/random.webm", kRandom},
      {sealed->Zip, "site/text.vtt", kText},
      {files, "site/clip.webm", kRandom},
  };
  for (const auto& c : cases) {
    const std::unique_ptr<TEntryReader> reader = c.Store.OpenReader(c.Store.FindFile(c.Name));
    ASSERT_TRUE(reader) << c.Name;
    EXPECT_EQ(c.Content.size(), reader->StatedSize()) << c.Name;
    EXPECT_EQ(c.Content.size(), reader->Length()) << c.Name;
    const std::uint64_t size = c.Content.size();
    for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{kChunk + 17}, std::uint64_t{2 * kChunk},
                                       size - 1, size, size + 1000}) {
      TExtractResult r = TExtractResult::Absent;
      const std::string got = ReadFrom(*reader, offset, r);
      EXPECT_EQ(TExtractResult::Ok, r) << c.Name << " from " << offset;
      EXPECT_TRUE(got == (offset < size ? c.Content.substr(offset) : "")) << c.Name << " from " << offset << ": " << got.size() << " bytes";
    }
  }
}

// The cipher of an encrypted stored entry is a chain from its start; seeks go on from states
// noted by earlier readings, in any order, and from readers opened later.
TEST(EntryReaderTest, SeeksIntoAnEncryptedEntryGiveTheSameBytesInAnyOrder) {
  const std::string video = testing::PseudoRandomBytes((5u << 20) + 77, 9);
  TZipWriter w(kPw);
  w.Add("site/long.webm", video, 1700000000, {TZipWriter::TMethod::Stored, true, false});
  const std::string bytes = w.Finish();
  TZipReader zip(kPw);
  ASSERT_TRUE(zip.Open(Bytes(bytes)).IsOk());
  const std::uint64_t mib = 1u << 20;
  for (const std::uint64_t offset : {3 * mib + 100, 3 * mib + 100, mib + mib / 2, 2 * mib, 5 * mib, mib - 1, 4 * mib + 1}) {
    const std::unique_ptr<TEntryReader> reader = zip.OpenReader(0);
    ASSERT_TRUE(reader);
    TExtractResult r = TExtractResult::Absent;
    const std::string got = ReadFrom(*reader, offset, r);
    EXPECT_EQ(TExtractResult::Ok, r) << offset;
    EXPECT_TRUE(got == video.substr(offset)) << offset;
  }
}

TEST(EntryReaderTest, NoReaderForWhatCannotBeRead) {
  const auto plain = Archive(false);
  EXPECT_FALSE(plain->Zip.OpenReader(-1));
  EXPECT_FALSE(plain->Zip.OpenReader(plain->Zip.Count()));
  // The wrong password: the whole road says so. The writer draws a new encryption header each
  // time, so one wrong password in 256 passes the one-byte check by chance: the reading then
  // ends in a CRC-32 mismatch instead.
  TZipReader wrong("not the password");
  ASSERT_TRUE(wrong.Open(Bytes(plain->Bytes)).IsOk());
  if (const auto reader = wrong.OpenReader(wrong.FindFile("site/stored-zipcrypto.webm"))) {
    TExtractResult r = TExtractResult::Ok;
    ReadFrom(*reader, 0, r);
    EXPECT_EQ(TExtractResult::CrcMismatch, r);
  }
  // A sealed entry before the key is given.
  const auto sealed = Archive(true);
  TZipReader locked(kPw);
  ASSERT_TRUE(locked.Open(Bytes(sealed->Bytes)).IsOk());
  locked.SetSealed(true);
  EXPECT_FALSE(locked.OpenReader(locked.FindFile("site/random.webm")));
}

// Damage in the middle of an entry: what comes out before the fault is right, and the reading
// says it stopped. A Deflate stream is cut short (its directory states fewer compressed bytes):
// a changed byte inside it can decode to other bytes that only the CRC-32 of the whole entry
// reveals. A sealed chunk that was changed does not open at all.
TEST(EntryReaderTest, ADamagedEntryStopsWithoutWrongBytes) {
  const auto setLe32 = [](std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  const auto le32 = [](const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
  };
  const struct {
    bool Sealed;
    const char* Name;
    const std::string& Content;
    bool NothingComes;
  } cases[] = {
      {false, "site/deflated.vtt", kText, false},
      {true, "site/random.webm", kRandom, false},  // its second chunk changed
      {true, "site/text.vtt", kText, true},        // one compressed chunk
  };
  for (const auto& c : cases) {
    auto a = Archive(c.Sealed);
    const std::size_t name = std::strlen(c.Name);
    const std::size_t local = a->Bytes.find(c.Name);  // the local header's copy of the name
    const std::size_t central = a->Bytes.find(c.Name, local + 1);
    ASSERT_NE(std::string::npos, central) << c.Name;
    if (!c.Sealed) setLe32(a->Bytes, central - 46 + 20, le32(a->Bytes, central - 46 + 20) / 2);
    else if (c.NothingComes) a->Bytes[local + name + 100] ^= 0x55;
    else a->Bytes[local + name + TSealedEntry::kHeaderSize + kChunk + TSealedEntry::kTagSize + 100] ^= 0x55;
    // Read afresh: the directory is read when the archive is opened.
    TZipReader zip(kPw);
    ASSERT_TRUE(zip.Open(Bytes(a->Bytes)).IsOk());
    zip.SetSealed(c.Sealed);
    zip.SetContentKey(Key());
    const std::unique_ptr<TEntryReader> reader = zip.OpenReader(zip.FindFile(c.Name));
    ASSERT_TRUE(reader) << c.Name;
    for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{kChunk / 2}}) {
      TExtractResult r = TExtractResult::Ok;
      const std::string got = ReadFrom(*reader, offset, r);
      EXPECT_EQ(TExtractResult::Damaged, r) << c.Name << " from " << offset;
      if (c.NothingComes) EXPECT_EQ(0u, got.size()) << c.Name;
      else EXPECT_GT(got.size(), 0u) << c.Name << " from " << offset;
      EXPECT_LT(got.size(), c.Content.size() - offset) << c.Name;
      EXPECT_TRUE(got == c.Content.substr(offset, got.size())) << c.Name << " from " << offset;
    }
  }
}

TEST(EntryReaderTest, AFileCutShortAfterOpeningStopsTheReading) {
  testing::TempDir folder;
  testing::WriteFile(folder.Path() / "clip.webm", kRandom);
  TFolderStore files;
  ASSERT_TRUE(files.Open(folder.Path().string(), "site").IsOk());
  const std::unique_ptr<TEntryReader> reader = files.OpenReader(files.FindFile("site/clip.webm"));
  ASSERT_TRUE(reader);
  std::filesystem::resize_file(folder.Path() / "clip.webm", kChunk + 10);
  TExtractResult r = TExtractResult::Ok;
  EXPECT_TRUE(ReadFrom(*reader, 5, r) == kRandom.substr(5, kChunk + 5));
  EXPECT_EQ(TExtractResult::Damaged, r);
}

}  // namespace
}  // namespace tolvane
