// The archive reader against archives from our writer, from Info-ZIP and 7-Zip (made at test
// time, to files and to standard output), and from a raw builder that controls every field.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Runtime/Core/Payload.h"
#include "Runtime/Core/ZipCrypto.h"
#include "Runtime/Core/ZipReader.h"
#include "Tools/Pack/ZipWriter.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using testing::ReadFile;
using testing::Run;
using testing::ShellQuote;
using testing::TempDir;
using testing::WriteFile;

const std::string kPw = "Wq4vK8tRnLc3m=Zbe7UgXd5aFy2Ho=Ns6Jr1";

// The span does not own the bytes, so the string has to live as long as anything that reads
// through it.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Numbered lines repeat enough to compress well but still differ, so a misplaced block shows. The
// result depends on the size alone, which lets a test call it again for the expected text instead
// of keeping a copy.
std::string TextOf(std::size_t size) {
  std::string s;
  for (int line = 0; s.size() < size; ++line)
    s += "<p>Line " + std::to_string(line) + " of the publication text, some words repeat.</p>\n";
  s.resize(size);
  return s;
}

// Bytes that Deflate can hardly shrink, the same on each run for a given size and seed. The
// default seed lets a test rebuild its expected data with a second call.
std::string RandomOf(std::size_t size, unsigned seed = 7) {
  std::mt19937 gen(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

struct Extracted {
  TExtractResult Result;
  std::string Bytes;
};
// Every way of extracting one entry: the fast path, the streaming path alone, and in chunks
// (streamed, and whole). Each must give the same bytes and the same result.
std::vector<Extracted> ExtractEveryWay(const TZipReader& zip, int index) {
  std::vector<Extracted> out;
  for (TInflatePath path : {TInflatePath::Fastest, TInflatePath::Streaming}) {
    // A new stream for each way, because Extract writes at the stream's position and a shared one
    // would mix the results.
    TMemoryStream s;
    const TExtractResult r = zip.Extract(index, s, path);
    out.push_back({r, std::string(s.View())});
  }
  // The two values are the ends of the argument's range, so both chunked ways run whatever the
  // size of the entry.
  for (std::uint64_t whole : {std::uint64_t{0}, UINT64_MAX}) {
    std::string bytes;
    const TExtractResult r = zip.ExtractInChunks(
        index, [&](std::span<const std::uint8_t> chunk) { bytes.append(reinterpret_cast<const char*>(chunk.data()), chunk.size()); },
        whole);
    out.push_back({r, std::move(bytes)});
  }
  return out;
}

// Every test that extracts also checks that all the ways agree.
Extracted ExtractName(const TZipReader& zip, std::string_view name) {
  // A name that is not found is reported as Absent here without calling the reader, so the
  // extraction itself is tested with valid indexes only.
  const int i = zip.FindFile(name);
  if (i < 0) return {TExtractResult::Absent, ""};
  const std::vector<Extracted> ways = ExtractEveryWay(zip, i);
  for (std::size_t w = 1; w < ways.size(); ++w) {
    // One side is made a std::string so that the texts are compared even if ToString gives plain
    // character pointers.
    EXPECT_EQ(ToString(ways[0].Result), std::string(ToString(ways[w].Result))) << name << ", way " << w;
    // A comparison inside EXPECT_TRUE keeps a failure from printing entries of up to a megabyte;
    // the message gives the two sizes instead.
    EXPECT_TRUE(ways[0].Bytes == ways[w].Bytes) << name << ", way " << w << ": " << ways[0].Bytes.size() << " vs "
                                                << ways[w].Bytes.size() << " bytes";
  }
  return ways[0];
}

// The runtime reads its own program file by position (the directory, the headers, the entries
// it decodes whole) and only big entries through the mapping: the same archive after a stub in
// a file must open and read as it does from memory, by every road, damaged or not.
void ExpectSameFromFile(const std::string& archive) {
  TempDir dir;
  const std::string stub(5000, '#');
  WriteFile(dir / "program", stub + archive);
  TMappedFile map;
  ASSERT_EQ("", map.Open((dir / "program").string()).Message());
  TZipReader memory(kPw), file(kPw);
  const std::string opened = memory.Open(Bytes(archive)).Message();
  ASSERT_EQ(opened, file.Open(map.Bytes().subspan(stub.size()), map.Range(stub.size())).Message());
  ASSERT_EQ(memory.Count(), file.Count());
  for (int i = 0; i < memory.Count(); ++i) {
    EXPECT_EQ(memory.Name(i), file.Name(i));
    EXPECT_EQ(memory.BackedSize(i), file.BackedSize(i)) << memory.Name(i);
    const std::vector<Extracted> a = ExtractEveryWay(memory, i), b = ExtractEveryWay(file, i);
    for (std::size_t w = 0; w < a.size(); ++w) {
      EXPECT_EQ(ToString(a[w].Result), std::string(ToString(b[w].Result))) << memory.Name(i) << ", way " << w;
      EXPECT_TRUE(a[w].Bytes == b[w].Bytes) << memory.Name(i) << ", way " << w;
    }
  }
}

// ZIP fields are little-endian: the bytes 34 12 read as 0x1234. The casts to std::uint8_t are
// needed where char is signed, since a byte such as 0xFF would otherwise widen to -1 and fill the
// upper bits.
std::uint16_t Get16(const std::string& a, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(a[at]) | (static_cast<std::uint8_t>(a[at + 1]) << 8));
}
std::uint32_t Get32(const std::string& a, std::size_t at) {
  return Get16(a, at) | (static_cast<std::uint32_t>(Get16(a, at + 2)) << 16);
}
// Overwrites two bytes in place and never changes the length, so offsets worked out before a patch
// stay valid after it.
void Set16(std::string& a, std::size_t at, std::uint16_t v) {
  a[at] = static_cast<char>(v & 0xFF);
  a[at + 1] = static_cast<char>(v >> 8);
}
void Set32(std::string& a, std::size_t at, std::uint32_t v) {
  Set16(a, at, static_cast<std::uint16_t>(v));
  Set16(a, at + 2, static_cast<std::uint16_t>(v >> 16));
}

std::uint64_t Get64(const std::string& a, std::size_t at) {
  return Get32(a, at) | (static_cast<std::uint64_t>(Get32(a, at + 4)) << 32);
}

// Offsets of the central records of an archive that starts at offset 0.
std::vector<std::size_t> CentralRecords(const std::string& a) {
  // The end record comes last, so the search runs backwards. It holds the number of entries at
  // offset 10 and the start of the central directory at offset 16.
  const std::size_t eocd = a.rfind(std::string("PK\x05\x06", 4));
  std::uint64_t count = Get16(a, eocd + 10);
  std::size_t pos = Get32(a, eocd + 16);
  // The Zip64 end record has the same two values in 64 bits. When it is present it replaces both,
  // because the small fields may hold only the overflow marks 0xFFFF and 0xFFFFFFFF.
  if (const std::size_t z64 = a.rfind(std::string("PK\x06\x06", 4)); z64 != std::string::npos) {
    count = Get64(a, z64 + 32);
    pos = static_cast<std::size_t>(Get64(a, z64 + 48));
  }
  std::vector<std::size_t> out;
  for (std::uint64_t i = 0; i < count; ++i) {
    out.push_back(pos);
    // A central record is 46 fixed bytes followed by name, extra field and comment, whose lengths
    // are at 28, 30 and 32. With the 15-byte name "site/index.html" and nothing else, the next
    // record starts 61 bytes on.
    pos += 46 + Get16(a, pos + 28) + Get16(a, pos + 30) + Get16(a, pos + 32);
  }
  return out;
}

// A stored, unencrypted archive whose raw names, flags and extra fields are given exactly.
struct RawEntry {
  // Goes unchanged into both the local header and the central record, so it may hold bytes in any
  // encoding, even malformed ones.
  std::string RawName;
  std::string Data;
  // General purpose flags, written to both headers. 0x0800 is bit 11, which declares the name to
  // be UTF-8.
  std::uint16_t Flags = 0;
  // Written to the central record only; BuildRaw gives the local header an extra field length of
  // 0.
  std::string CentralExtra;
};
// Takes 32 bits so that callers can pass sizes with a single cast; only the low 16 bits are kept.
std::string Put16s(std::uint32_t v) {
  std::string s(2, '\0');
  Set16(s, 0, static_cast<std::uint16_t>(v));
  return s;
}
std::string Put32s(std::uint32_t v) {
  std::string s(4, '\0');
  Set32(s, 0, v);
  return s;
}
// Builds an Info-ZIP Unicode Path field: id, length, version byte 1, CRC-32 of the raw name, then
// the UTF-8 name. The length leaves out the four bytes of id and length, so "up/ü" with its 5
// bytes gives 5 + 5 = 10.
std::string UnicodePathField(const std::string& rawName, const std::string& utf8, bool goodCrc = true) {
  std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(rawName.data()), static_cast<uInt>(rawName.size())));
  // The CRC ties the field to the raw name it was made for. One flipped bit makes it look left
  // over from another name, and the reader must then ignore it.
  if (!goodCrc) crc ^= 1;
  return Put16s(0x7075) + Put16s(static_cast<std::uint32_t>(5 + utf8.size())) + '\x01' + Put32s(crc) + utf8;
}
// Local headers and data go straight into out while the matching central records gather in
// central, which is appended after the last entry. The end record then gives its size and offset.
// Method 0 means stored, so the compressed and uncompressed sizes are the same number.
std::string BuildRaw(const std::vector<RawEntry>& entries) {
  std::string out, central;
  for (const RawEntry& e : entries) {
    const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.Data.data()), static_cast<uInt>(e.Data.size())));
    // Taken before the local header is appended, so that the central record points at the header's
    // first byte.
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    out += Put32s(0x04034b50) + Put16s(20) + Put16s(e.Flags) + Put16s(0) + Put16s(0x6000) + Put16s(0x5A21) +
           Put32s(crc) + Put32s(static_cast<std::uint32_t>(e.Data.size())) + Put32s(static_cast<std::uint32_t>(e.Data.size())) +
           Put16s(static_cast<std::uint32_t>(e.RawName.size())) + Put16s(0) + e.RawName + e.Data;
    central += Put32s(0x02014b50) + Put16s(0x0014) + Put16s(20) + Put16s(e.Flags) + Put16s(0) + Put16s(0x6000) +
               Put16s(0x5A21) + Put32s(crc) + Put32s(static_cast<std::uint32_t>(e.Data.size())) +
               Put32s(static_cast<std::uint32_t>(e.Data.size())) + Put16s(static_cast<std::uint32_t>(e.RawName.size())) +
               Put16s(static_cast<std::uint32_t>(e.CentralExtra.size())) + Put16s(0) + Put16s(0) + Put16s(0) + Put32s(0) +
               Put32s(offset) + e.RawName + e.CentralExtra;
  }
  // Must be read before central is appended, or the end record would point behind the directory.
  const std::uint32_t cdOffset = static_cast<std::uint32_t>(out.size());
  out += central;
  out += Put32s(0x06054b50) + Put16s(0) + Put16s(0) + Put16s(static_cast<std::uint32_t>(entries.size())) +
         Put16s(static_cast<std::uint32_t>(entries.size())) + Put32s(static_cast<std::uint32_t>(central.size())) +
         Put32s(cdOffset) + Put16s(0);
  return out;
}

// ---- our own writer: the authoring tool's format --------------------------------------------

TEST(ZipReader, OwnWriterRoundTripsEveryMethodAndSize) {
  struct Case {
    std::string Name;
    std::string Data;
    TZipWriter::TMethod Method;
    bool Encrypt;
  };
  const std::vector<Case> cases = {
      {"site/index.html", TextOf(5000), TZipWriter::TMethod::Deflate, true},
      {"site/one.txt", "x", TZipWriter::TMethod::Deflate, true},
      {"site/img/big.bin", RandomOf(300000), TZipWriter::TMethod::Deflate, true},
      {"site/text.txt", TextOf(1 << 20), TZipWriter::TMethod::Deflate, true},
      // Long enough for the cipher to run ahead of the inflater, over several of its pieces.
      {"site/long.bin", RandomOf((3 << 20) + 12345, 5), TZipWriter::TMethod::Deflate, true},
      {"site/stored.bin", RandomOf(200001, 3), TZipWriter::TMethod::Stored, true},
      {"site/plain.txt", TextOf(70000), TZipWriter::TMethod::Deflate, false},
      {"site/plainstored.txt", TextOf(1000), TZipWriter::TMethod::Stored, false},
  };
  TZipWriter w(kPw);
  for (const Case& c : cases) w.Add(c.Name, c.Data, 1700000000, {c.Method, c.Encrypt, false});
  w.Add("site/empty.txt", "", 1700000000);
  const std::string archive = w.Finish();

  TZipReader zip(kPw);
  ASSERT_EQ("", zip.Open(Bytes(archive)).Message());
  ASSERT_EQ(static_cast<int>(cases.size()) + 1, zip.Count());
  for (const Case& c : cases) {
    const Extracted x = ExtractName(zip, c.Name);
    EXPECT_EQ(TExtractResult::Ok, x.Result) << c.Name;
    EXPECT_TRUE(x.Bytes == c.Data) << c.Name;
  }
  const Extracted empty = ExtractName(zip, "site/empty.txt");
  EXPECT_EQ(TExtractResult::Empty, empty.Result);
  EXPECT_EQ("", empty.Bytes);
}

TEST(ZipReader, OwnWriterUsesTheAuthoringFormat) {
  TZipWriter w(kPw);
  w.Add("site/a.htm", TextOf(1000), 1700000000);
  w.Add("tv-config", "x", 1700000000);
  const std::string a = w.Finish();
  for (std::size_t rec : CentralRecords(a)) {
    EXPECT_EQ(0x0015, Get16(a, rec + 4)) << "version made by";
    EXPECT_EQ(21, Get16(a, rec + 6)) << "version needed";
    // 0x000B is 1 + 2 + 8: bit 0 for encryption, bit 1 for maximum compression and bit 3 for a
    // data descriptor.
    EXPECT_EQ(0x000B, Get16(a, rec + 8)) << "flags: encrypted, maximum, data descriptor";
    EXPECT_EQ(8, Get16(a, rec + 10));
    const std::size_t local = Get32(a, rec + 42);
    EXPECT_EQ(0x04034b50u, Get32(a, local));
    EXPECT_EQ(0x000B, Get16(a, local + 6));
    // The decrypted header ends with the high byte of the local modification time.
    TZipCryptoKeys keys;
    keys.Init(kPw);
    std::uint8_t header[12];
    // The data follows 30 fixed bytes, the name and the extra field. Both lengths come from the
    // local header, since its extra field may differ in length from the central one.
    const std::size_t data = local + 30 + Get16(a, local + 26) + Get16(a, local + 28);
    // The keys change with each decrypted byte, so the 12 header bytes must be the first thing
    // decrypted after Init.
    keys.Decrypt(reinterpret_cast<const std::uint8_t*>(a.data() + data), header, 12);
    EXPECT_EQ(static_cast<std::uint8_t>(a[local + 11]), header[11]);
    // A signed data descriptor follows the data.
    const std::size_t desc = data + Get32(a, rec + 20);
    // The compressed size at rec + 20 includes the 12-byte encryption header, so adding it to the
    // start of the data lands exactly on the descriptor.
    EXPECT_EQ(0x08074b50u, Get32(a, desc));
    EXPECT_EQ(Get32(a, rec + 16), Get32(a, desc + 4));
  }
  // The encryption header is random: two archives of the same input differ.
  TZipWriter w2(kPw);
  // Input, times and password are the same as before, which leaves the random header as the source
  // of the difference.
  w2.Add("site/a.htm", TextOf(1000), 1700000000);
  w2.Add("tv-config", "x", 1700000000);
  EXPECT_NE(a, w2.Finish());
}

TEST(ZipCrypto, DecryptGivesWhatTheByteByByteDefinitionGives) {
  // The keystream byte and the key update one byte at a time, as the format defines them,
  // against the loop over a buffer; the state carries across calls of every length, in place
  // and not, from the keys of several passwords.
  const std::string cipher = RandomOf(300000, 11);
  for (const std::string& password : {std::string(), std::string("x"), kPw}) {
    TZipCryptoKeys reference;
    reference.Init(password);
    std::string expected(cipher.size(), '\0');
    for (std::size_t i = 0; i < cipher.size(); ++i) {
      const std::uint32_t t = (reference.K2 | 2) & 0xFFFF;
      expected[i] = static_cast<char>(static_cast<std::uint8_t>(cipher[i]) ^ (((t * (t ^ 1)) >> 8) & 0xFF));
      reference.Update(static_cast<std::uint8_t>(expected[i]));
    }
    for (bool inPlace : {false, true}) {
      TZipCryptoKeys keys;
      keys.Init(password);
      std::string out = inPlace ? cipher : std::string(cipher.size(), '\0');
      auto* to = reinterpret_cast<std::uint8_t*>(out.data());
      const auto* from = inPlace ? to : reinterpret_cast<const std::uint8_t*>(cipher.data());
      const std::size_t pieces[] = {0, 1, 2, 3, 7, 255, 256, 65536 + 5};
      for (std::size_t at = 0, k = 0; at < out.size(); ++k) {
        const std::size_t n = std::min(pieces[k % std::size(pieces)], out.size() - at);
        keys.Decrypt(from + at, to + at, n);
        at += n;
      }
      EXPECT_TRUE(out == expected) << "password of " << password.size() << " bytes, in place " << inPlace;
      EXPECT_EQ(reference.K0, keys.K0);
      EXPECT_EQ(reference.K1, keys.K1);
      EXPECT_EQ(reference.K2, keys.K2);
    }
    TZipCryptoKeys encrypting;
    encrypting.Init(password);
    std::string again(expected.size(), '\0');
    encrypting.Encrypt(reinterpret_cast<const std::uint8_t*>(expected.data()), reinterpret_cast<std::uint8_t*>(again.data()),
                       again.size());
    EXPECT_TRUE(again == cipher) << "encrypting the plain bytes gives the cipher bytes back";
  }
}

// ---- independent producers -------------------------------------------------------------------

class ProducerTest : public ::testing::Test {
protected:
  void SetUp() override {
    files = {{"site/index.html", TextOf(20000)},
             {"site/img/pic.bin", RandomOf(50000)},
             // Long enough for the cipher to run ahead of the inflater on a thread of its own.
             {"site/big.txt", TextOf(1 << 20) + RandomOf(1200000, 3)},
             {"site/tiny.txt", "hi"},
             {"site/empty.txt", ""},
             {"tv-config", "\xFF\xFE[\0T\0]\0"}};
    for (auto& [name, data] : files) WriteFile(dir / ("src/" + name), data);
  }
  std::string Make(const std::string& command) {
    const auto r = testing::Run("cd " + ShellQuote((dir / "src").string()) + " && " + command);
    EXPECT_EQ(0, r.ExitCode) << command << "\n"
                             << r.Err;
    return r.Out;
  }
  // expectFlagBit3: 8 or 0 as the producer sets bit 3, -1 when the archive has a stub.
  void ExpectAll(const std::string& archive, int expectFlagBit3) {
    ExpectSameFromFile(archive);
    TZipReader zip(kPw);
    ASSERT_EQ("", zip.Open(Bytes(archive)).Message());
    if (expectFlagBit3 >= 0) {
      for (std::size_t rec : CentralRecords(archive)) {
        if (Get32(archive, rec + 24) != 0) {
          EXPECT_EQ(expectFlagBit3, Get16(archive, rec + 8) & 8);
        }
      }
    }
    for (auto& [name, data] : files) {
      const Extracted x = ExtractName(zip, name);
      EXPECT_EQ(data.empty() ? TExtractResult::Empty : TExtractResult::Ok, x.Result) << name;
      EXPECT_TRUE(x.Bytes == data) << name;
    }
    TZipReader wrong("not the password");
    ASSERT_EQ("", wrong.Open(Bytes(archive)).Message());
    const Extracted x = ExtractName(wrong, "site/index.html");
    // The producers' encryption headers are random, so one wrong password in 256 passes the
    // one-byte check by chance; the data then fails to decode or to match its CRC-32.
    if (x.Result == TExtractResult::WrongPassword) {
      EXPECT_EQ("", x.Bytes);
    } else {
      EXPECT_TRUE(x.Result == TExtractResult::Damaged || x.Result == TExtractResult::CrcMismatch) << ToString(x.Result);
    }
  }
  std::string List() const { return "site/index.html site/img/pic.bin site/big.txt site/tiny.txt site/empty.txt tv-config"; }

  TempDir dir;
  std::vector<std::pair<std::string, std::string>> files;
};

// The lone "-" makes zip write the archive to standard output, where it cannot go back to fill in
// sizes. Bit 3 is expected in both forms.
TEST_F(ProducerTest, InfoZipToFileAndToStdout) {
  Make("zip -q -P " + ShellQuote(kPw) + " ../a.zip " + List());
  ExpectAll(ReadFile(dir / "a.zip"), 8);
  ExpectAll(Make("zip -q -P " + ShellQuote(kPw) + " - " + List()), 8);
}

// 7-Zip's own messages go to /dev/null; the archive is read from the file. Bit 3 is expected to be
// clear, so the password check byte comes from the CRC-32.
TEST_F(ProducerTest, SevenZipToFileUsesTheCrcCheckByte) {
  Make("7z a -bd -tzip -p" + ShellQuote(kPw) + " -mem=ZipCrypto ../b.zip " + List() + " >/dev/null");
  ExpectAll(ReadFile(dir / "b.zip"), 0);
}

// With -so the archive goes to standard output and bit 3 is set, so the same program now needs the
// check byte from the time field.
TEST_F(ProducerTest, SevenZipToStdoutUsesTheTimeCheckByte) {
  ExpectAll(Make("7z a -bd -tzip -p" + ShellQuote(kPw) + " -mem=ZipCrypto -so x " + List()), 8);
}

TEST_F(ProducerTest, SevenZipFromStdinToStdout) {
  const std::string a = Make("cat site/index.html | 7z a -bd -tzip -p" + ShellQuote(kPw) +
                             " -mem=ZipCrypto -sisite/index.html -so x");
  // This archive has one entry, so ExpectAll, which looks for all five files, cannot be used.
  TZipReader zip(kPw);
  ASSERT_EQ("", zip.Open(Bytes(a)).Message());
  const Extracted x = ExtractName(zip, "site/index.html");
  EXPECT_EQ(TExtractResult::Ok, x.Result);
  EXPECT_TRUE(x.Bytes == files[0].second);
}

TEST_F(ProducerTest, InfoZipForcedZip64AndAStubBeforeTheArchive) {
  // -fz writes Zip64 extra fields and the Zip64 end record even for small files.
  Make("zip -q -fz -P " + ShellQuote(kPw) + " ../z.zip " + List());
  const std::string z = ReadFile(dir / "z.zip");
  ASSERT_NE(std::string::npos, z.find(std::string("PK\x06\x06", 4)));
  ExpectAll(z, 8);
  // The offsets in the archive still count from its own first byte, so the reader has to notice
  // the 1000 bytes in front and add them. CentralRecords does not do that, hence the -1 that skips
  // the flag check.
  ExpectAll(std::string(1000, '#') + z, -1);  // like a self-extractor's stub
}

TEST_F(ProducerTest, NamesFromEachProducerDecode) {
  WriteFile(dir / "src/site/café ü.txt", "unicode");
  const std::string pw = ShellQuote(kPw);
  Make("zip -q -P " + pw + " ../n1.zip 'site/café ü.txt'");
  Make("7z a -bd -tzip -p" + pw + " -mem=ZipCrypto ../n2.zip 'site/café ü.txt' >/dev/null");
  for (const char* file : {"n1.zip", "n2.zip"}) {
    const std::string a = ReadFile(dir / file);
    TZipReader zip(kPw);
    ASSERT_EQ("", zip.Open(Bytes(a)).Message());
    EXPECT_EQ("site/café ü.txt", zip.Name(0)) << file;
    EXPECT_EQ(-1, zip.FindFile("site/café Ü.txt")) << "letters outside ASCII are not folded";
    // Only the ASCII letters differ in case here; é and ü are written exactly as stored, so the
    // entry is found.
    EXPECT_EQ("unicode", ExtractName(zip, "Site/CAFé ü.TXT").Bytes) << file;
  }
}

// ---- names ----------------------------------------------------------------------------------

TEST(ZipReaderNames, DecodingRules) {
  // The rows fix the order in which a name is decoded: bit 11 first, then valid UTF-8 with a high
  // byte, then a Unicode Path field whose CRC matches, and CP437 last. Plain ASCII does not settle
  // the question, so a matching field still replaces "ascii.txt". Each row has its own data, so
  // finding the wrong entry shows up as wrong content.
  struct Case {
    const char* What;
    RawEntry Entry;
    std::string Want;
  };
  const std::string cp437E = "\x82";  // é in CP437, not UTF-8
  const std::vector<Case> cases = {
      {"bit 11, UTF-8", {"b11/\xC3\xA9", "1", 0x0800, ""}, "b11/é"},
      {"no bit 11 but valid UTF-8 with a high byte", {"u8/\xC3\xA9", "2", 0, ""}, "u8/é"},
      {"CP437 bytes", {"oem/" + cp437E + "\x80\xE1\xFF", "3", 0, ""}, "oem/éÇß\u00A0"},
      {"Unicode Path field with matching CRC", {"up/" + cp437E, "4", 0, UnicodePathField("up/" + cp437E, "up/ü")}, "up/ü"},
      {"Unicode Path field with a wrong CRC", {"bad/" + cp437E, "5", 0, UnicodePathField("bad/" + cp437E, "bad/ü", false)}, "bad/é"},
      {"ASCII name with a matching field", {"ascii.txt", "6", 0, UnicodePathField("ascii.txt", "ünï.txt")}, "ünï.txt"},
      {"bit 11 beats the field", {"b11f/\xC3\xA9", "7", 0x0800, UnicodePathField("b11f/\xC3\xA9", "other")}, "b11f/é"},
      {"valid UTF-8 beats the field", {"u8f/\xC3\xA9", "8", 0, UnicodePathField("u8f/\xC3\xA9", "other")}, "u8f/é"},
      {"plain ASCII", {"site/a.htm", "9", 0, ""}, "site/a.htm"},
      {"overlong UTF-8 is not UTF-8", {"ol/\xC0\xAF", "10", 0, ""}, "ol/└»"},
  };
  std::vector<RawEntry> entries;
  for (const Case& c : cases) entries.push_back(c.Entry);
  const std::string a = BuildRaw(entries);
  TZipReader zip("");
  ASSERT_EQ("", zip.Open(Bytes(a)).Message());
  ASSERT_EQ(static_cast<int>(cases.size()), zip.Count());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].Want, zip.Name(static_cast<int>(i))) << cases[i].What;
    // The lookup must use the decoded name, not the raw bytes, and give the index at which the row
    // was added.
    EXPECT_EQ(static_cast<int>(i), zip.FindFile(cases[i].Want)) << cases[i].What;
    EXPECT_EQ(cases[i].Entry.Data, ExtractName(zip, cases[i].Want).Bytes) << cases[i].What;
  }
}

TEST(ZipReaderNames, OemCodePageMatchesIconv) {
  std::string high;
  // The string starts with 0x80, which cannot begin a UTF-8 sequence, so the reader falls back to
  // CP437 for the name. One entry thus checks all 128 upper positions against iconv.
  for (int c = 0x80; c <= 0xFF; ++c) high += static_cast<char>(c);
  TempDir dir;
  WriteFile(dir / "high", high);
  const auto r = testing::Run("iconv -f CP437 -t UTF-8 " + ShellQuote((dir / "high").string()));
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  TZipReader zip("");
  const std::string a = BuildRaw({{high, "x", 0, ""}});
  ASSERT_EQ("", zip.Open(Bytes(a)).Message());
  EXPECT_EQ(r.Out, zip.Name(0));
}

TEST(ZipReaderNames, InvalidUtf8UnderBit11AffectsOnlyThatEntry) {
  const std::string a = BuildRaw({{"site/a.htm", "a", 0, ""},
                                  {"site/\xFF\xFE.htm", "bad", 0x0800, ""},
                                  {"site/b.htm", "b", 0, ""}});
  TZipReader zip("");
  ASSERT_EQ("", zip.Open(Bytes(a)).Message());
  ASSERT_EQ(3, zip.Count());
  // Each of the two malformed bytes becomes one U+FFFD in the name that is shown.
  EXPECT_EQ("site/\uFFFD\uFFFD.htm", zip.Name(1));
  // The entry can be listed but not looked up, neither by its displayed name nor by its raw bytes.
  // Its neighbours keep their indexes and their content.
  EXPECT_EQ(-1, zip.FindFile("site/\uFFFD\uFFFD.htm"));
  EXPECT_EQ(-1, zip.FindFile("site/\xFF\xFE.htm"));
  EXPECT_EQ("a", ExtractName(zip, "site/a.htm").Bytes);
  EXPECT_EQ("b", ExtractName(zip, "site/b.htm").Bytes);
}

TEST(ZipReaderNames, LookupRules) {
  TZipWriter w(kPw);
  for (const char* n : {"site/index.html", "site/a.htm", "SITE/A.HTM", "site/É.htm", "site/sub/x.css", "tv-config"})
    w.Add(n, n, 1700000000);
  const std::string a = w.Finish();
  TZipReader zip(kPw);
  ASSERT_EQ("", zip.Open(Bytes(a)).Message());
  const std::vector<std::pair<std::string, int>> cases = {
      {"site/index.html", 0}, {"Site/Index.HTML", 0}, {"SITE/INDEX.HTML", 0}, {"site\\index.html", -1}, {"/site/index.html", -1}, {"site/index.html ", -1}, {"site/index.htm", -1}, {"site/a.htm", 1}, {"SITE/A.HTM", 2},  // the exact name wins
      {"Site/A.htm", 2},                                                                                                                                                                                                   // else the later of the names that differ only in case
      {"site/É.htm", 3},
      {"site/é.htm", -1},  // no case folding outside ASCII
      {"site/sub/X.CSS", 4},
      {"tv-config", 5},
      {"TV-CONFIG", 5},
      {"", -1},
      {"site", -1}};
  for (const auto& [name, want] : cases) EXPECT_EQ(want, zip.FindFile(name)) << name;

  TMemoryStream s;
  zip.ExtractToStream("missing.htm", s);
  EXPECT_EQ(0u, s.Size());
  zip.ExtractToStream("site/A.htm", s);
  EXPECT_EQ("SITE/A.HTM", s.View());
}

// ---- damage -----------------------------------------------------------------------------------

class DamageTest : public ::testing::Test {
protected:
  // Packs four entries with indexes 0 to 3. The tests damage the two in the middle most often, so
  // that the first and last show whether the harm spreads.
  void SetUp() override {
    TZipWriter w(kPw);
    w.Add("site/first.txt", "first entry", 1700000000);
    w.Add("site/text.html", text, 1700000000);
    w.Add("site/stored.bin", stored, 1700000000, {TZipWriter::TMethod::Stored, true, false});
    w.Add("site/last.txt", "last entry", 1700000000);
    archive = w.Finish();
    // The offsets are taken while the archive is intact. The tests overwrite bytes in place
    // without inserting any, so rec stays right after their changes.
    rec = CentralRecords(archive);
  }
  // The other entries must not notice whatever was done to one.
  void ExpectOthersFine(const TZipReader& zip) {
    EXPECT_EQ("first entry", ExtractName(zip, "site/first.txt").Bytes);
    EXPECT_EQ("last entry", ExtractName(zip, "site/last.txt").Bytes);
  }
  // The result is where the 12-byte encryption header starts, not the content; callers that want
  // the content add 12.
  std::size_t DataStart(int i) const {
    const std::size_t local = Get32(archive, rec[i] + 42);
    return local + 30 + Get16(archive, local + 26) + Get16(archive, local + 28);
  }
  std::string text = TextOf(400000);
  std::string stored = RandomOf(100000);
  std::string archive;
  std::vector<std::size_t> rec;
};

TEST_F(DamageTest, CrcMismatchKeepsEveryByte) {
  // Flips one bit of the CRC-32 in the directory and leaves the data alone. These entries have bit
  // 3 set, so the password check uses the time and still passes. The mismatch is found only after
  // all bytes have been written.
  for (int i : {1, 2}) Set32(archive, rec[i] + 16, Get32(archive, rec[i] + 16) ^ 0x00010000);
  TZipReader zip(kPw);
  ASSERT_EQ("", zip.Open(Bytes(archive)).Message());
  Extracted x = ExtractName(zip, "site/text.html");
  EXPECT_EQ(TExtractResult::CrcMismatch, x.Result);
  EXPECT_TRUE(x.Bytes == text);
  x = ExtractName(zip, "site/stored.bin");
  EXPECT_EQ(TExtractResult::CrcMismatch, x.Result);
  EXPECT_TRUE(x.Bytes == stored);
  ExpectOthersFine(zip);
}

TEST_F(DamageTest, CorruptDeflateDataKeepsWhatCameBefore) {
  const std::size_t start = DataStart(1), size = Get32(archive, rec[1] + 20);
  // Decryption keys depend on the bytes already decrypted, so changing 64 bytes in the middle also
  // garbles what comes after them, while everything before them stays intact.
  for (std::size_t k = 0; k < 64; ++k) archive[start + size / 2 + k] = static_cast<char>(archive[start + size / 2 + k] ^ 0x5A);
  TZipReader zip(kPw);
  ASSERT_EQ("", zip.Open(Bytes(archive)).Message());
  const Extracted x = ExtractName(zip, "site/text.html");
  // Which of the two comes out depends on whether the garbled bits still form a decodable Deflate
  // stream.
  EXPECT_TRUE(x.Result == TExtractResult::Damaged || x.Result == TExtractResult::CrcMismatch) << ToString(x.Result);
  EXPECT_NE(TExtractResult::Ok, x.Result);
  // At least the part before the damage came out, and correctly.
  ASSERT_GT(x.Bytes.size(), text.size() / 4);
  // The damage begins at half of the compressed data. A quarter of the text leaves a margin, since
  // compressed and plain positions do not match exactly.
  const std::size_t sure = text.size() / 4;
  EXPECT_TRUE(x.Bytes.compare(0, sure, text, 0, sure) == 0);
  ExpectOthersFine(zip);
}

TEST_F(DamageTest, TruncatedEntriesKeepTheirPrefix) {
  // The central directory claims less data than the entry needs.
  Set32(archive, rec[1] + 20, Get32(archive, rec[1] + 20) / 2);
  // The size covers the 12 header bytes and 1000 bytes of data, so exactly 1000 bytes can come
  // out, although the entry still claims 100000.
  Set32(archive, rec[2] + 20, 12 + 1000);
  TZipReader zip(kPw);
  ASSERT_EQ("", zip.Open(Bytes(archive)).Message());
  Extracted x = ExtractName(zip, "site/text.html");
  EXPECT_EQ(TExtractResult::Damaged, x.Result);
  EXPECT_GT(x.Bytes.size(), 0u);
  EXPECT_LT(x.Bytes.size(), text.size());
  EXPECT_TRUE(text.compare(0, x.Bytes.size(), x.Bytes) == 0);
  x = ExtractName(zip, "site/stored.bin");
  EXPECT_EQ(TExtractResult::Damaged, x.Result);
  EXPECT_TRUE(x.Bytes == stored.substr(0, 1000));
  ExpectOthersFine(zip);
}

TEST_F(DamageTest, DataRunningPastTheEndOfTheArchive) {
  // The directory claims the stored entry goes on far beyond the end of the bytes: what is
  // there comes out (the entry, then whatever follows it), and the result says damaged.
  Set32(archive, rec[2] + 20, 0x7FFFFFF0);
  // The plain size is the compressed size less the 12 header bytes, so the two fields agree and
  // only the end of the archive can reveal the problem.
  Set32(archive, rec[2] + 24, 0x7FFFFFF0 - 12);
  TZipReader zip(kPw);
  ASSERT_EQ("", zip.Open(Bytes(archive)).Message());
  const Extracted x = ExtractName(zip, "site/stored.bin");
  EXPECT_EQ(TExtractResult::Damaged, x.Result);
  // From the start of the entry's data to the last byte of the archive, less the encryption
  // header. The entries and directory that follow are read as if they belonged to this one.
  EXPECT_EQ(archive.size() - DataStart(2) - 12, x.Bytes.size());
  EXPECT_TRUE(x.Bytes.compare(0, stored.size(), stored) == 0);
  ExpectOthersFine(zip);
}

TEST_F(DamageTest, SizesTheDirectoryGetsWrong) {
  // A claimed size far above what the data can expand to is not allocated up front; the real
  // bytes come out and the entry is damaged. A claimed size below the real one stops there.
  Set32(archive, rec[1] + 24, 0xFFFFFFF0);
  // The content is "last entry", 10 bytes, so a claimed size of 4 must stop the output after
  // "last".
  Set32(archive, rec[3] + 24, 4);
  TZipReader zip(kPw);
  ASSERT_EQ("", zip.Open(Bytes(archive)).Message());
  Extracted x = ExtractName(zip, "site/text.html");
  EXPECT_EQ(TExtractResult::Damaged, x.Result);
  EXPECT_TRUE(x.Bytes == text);
  x = ExtractName(zip, "site/last.txt");
  EXPECT_EQ(TExtractResult::Damaged, x.Result);
  EXPECT_EQ("last", x.Bytes);
  // ExpectOthersFine would not do here, because last.txt is itself one of the damaged entries.
  EXPECT_EQ("first entry", ExtractName(zip, "site/first.txt").Bytes);
}

TEST_F(DamageTest, OnlySizesTheArchiveCanBackAreVouchedFor) {
  // Each damage on its own archive: the declared size is vouched for only when the archive
  // holds the stored bytes, or the Deflate data could expand that far.
  const auto backed = [](const std::string& bytes, const char* name) {
    TZipReader zip(kPw);
    EXPECT_EQ("", zip.Open(Bytes(bytes)).Message());
    // A missing name passes -1 on to BackedSize, which must answer with no size, as the last check
    // expects.
    return zip.BackedSize(zip.FindFile(name));
  };
  EXPECT_EQ(text.size(), backed(archive, "site/text.html"));
  EXPECT_EQ(stored.size(), backed(archive, "site/stored.bin"));
  std::string ratio = archive;  // 4 GiB out of some 100 KB of Deflate data
  Set32(ratio, rec[1] + 24, 0xFFFFFFF0);
  // Deflate yields at most about 1032 bytes for one compressed byte, so 100 KB could give roughly
  // 100 MB, far from the 4 GiB claimed.
  EXPECT_EQ(std::nullopt, backed(ratio, "site/text.html"));
  std::string past = archive;  // stored data claimed far beyond the end of the archive
  Set32(past, rec[2] + 20, 0x7FFFFFF0);
  Set32(past, rec[2] + 24, 0x7FFFFFF0 - 12);
  EXPECT_EQ(std::nullopt, backed(past, "site/stored.bin"));
  std::string shortStored = archive;  // fewer stored bytes than the size says
  Set32(shortStored, rec[2] + 20, 12 + 1000);
  // 1000 stored bytes cannot back a size of 100000, since stored data does not expand.
  EXPECT_EQ(std::nullopt, backed(shortStored, "site/stored.bin"));
  std::string outside = archive;
  Set32(outside, rec[1] + 42, 0xFFFFFF00);
  // With the local header outside the archive there is no data to measure, whatever the sizes in
  // the directory say.
  EXPECT_EQ(std::nullopt, backed(outside, "site/text.html"));
  EXPECT_EQ(std::nullopt, backed(archive, "site/missing.txt"));
}

TEST_F(DamageTest, BadLocalHeaderUnsupportedMethodAndStrongEncryption) {
  Set32(archive, Get32(archive, rec[1] + 42), 0x12345678);  // local signature of text.html
  Set16(archive, rec[2] + 10, 12);                          // stored.bin claims BZIP2
  TZipReader zip(kPw);
  ASSERT_EQ("", zip.Open(Bytes(archive)).Message());
  Extracted x = ExtractName(zip, "site/text.html");
  EXPECT_EQ(TExtractResult::Damaged, x.Result);
  EXPECT_EQ("", x.Bytes);
  x = ExtractName(zip, "site/stored.bin");
  EXPECT_EQ(TExtractResult::Unsupported, x.Result);
  EXPECT_EQ("", x.Bytes);
  ExpectOthersFine(zip);

  // Method 0 is put back first, so that the strong encryption flag, bit 6, is the only reason left
  // to refuse the entry.
  Set16(archive, rec[2] + 10, 0);
  Set16(archive, rec[2] + 8, Get16(archive, rec[2] + 8) | 0x40);
  TZipReader strong(kPw);
  ASSERT_EQ("", strong.Open(Bytes(archive)).Message());
  EXPECT_EQ(TExtractResult::Unsupported, ExtractName(strong, "site/stored.bin").Result);
}

TEST_F(DamageTest, LocalOffsetOutsideTheArchive) {
  Set32(archive, rec[1] + 42, 0xFFFFFF00);
  TZipReader zip(kPw);
  // Opening succeeds because the directory itself is intact. The bad offset affects its own entry
  // only, at the moment that entry is read.
  ASSERT_EQ("", zip.Open(Bytes(archive)).Message());
  EXPECT_EQ(TExtractResult::Damaged, ExtractName(zip, "site/text.html").Result);
  ExpectOthersFine(zip);
}

TEST_F(DamageTest, EveryDamageReadsTheSameFromTheProgramFile) {
  const std::size_t textStart = DataStart(1), textSize = Get32(archive, rec[1] + 20);
  const std::vector<std::function<void(std::string&)>> damages = {
      [](std::string&) {},
      [&](std::string& a) { Set32(a, rec[1] + 16, Get32(a, rec[1] + 16) ^ 0x00010000); },
      [&](std::string& a) { a[textStart + textSize / 2] = static_cast<char>(a[textStart + textSize / 2] ^ 0x5A); },
      [&](std::string& a) { Set32(a, rec[1] + 20, textSize / 2); },
      [&](std::string& a) { Set32(a, rec[2] + 20, 0x7FFFFFF0), Set32(a, rec[2] + 24, 0x7FFFFFF0 - 12); },
      [&](std::string& a) { Set32(a, rec[1] + 24, 0xFFFFFFF0), Set32(a, rec[3] + 24, 4); },
      [&](std::string& a) { Set32(a, Get32(a, rec[1] + 42), 0x12345678); },
      [&](std::string& a) { Set32(a, rec[2] + 42, 0xFFFFFF00); },
      [&](std::string& a) { Set16(a, Get32(a, rec[0] + 42) + 28, 0xFFFF); },  // local extra past the end
      [](std::string& a) { a.resize(a.size() - 30); },
  };
  for (std::size_t d = 0; d < damages.size(); ++d) {
    SCOPED_TRACE("damage " + std::to_string(d));
    std::string damaged = archive;
    damages[d](damaged);
    ExpectSameFromFile(damaged);
  }
}

TEST(ZipReaderFastPath, DamagedAndTruncatedDeflateGiveWhatStreamingGives) {
  // Unencrypted data, so that each change hits the Deflate decoder itself rather than
  // scrambling everything after it; and encrypted data, cut and changed the same way. The
  // entry is big enough for several Deflate blocks and more than one input chunk, and, when
  // encrypted, for the cipher to run ahead of the inflater on a thread of its own.
  const std::string text = TextOf(300000) + RandomOf(1200000) + TextOf(200000);
  for (bool encrypt : {false, true}) {
    TZipWriter w(kPw);
    w.Add("a.txt", text, 1700000000, {TZipWriter::TMethod::Deflate, encrypt, false});
    const std::string healthy = w.Finish();
    const std::vector<std::size_t> rec = CentralRecords(healthy);
    const std::size_t start = 30 + Get16(healthy, 26) + Get16(healthy, 28) + (encrypt ? 12 : 0);
    const std::size_t size = Get32(healthy, rec[0] + 20) - (encrypt ? 12 : 0);
    int failing = 0;
    for (int k = 0; k < 24; ++k) {
      const std::size_t at = start + size * k / 24 + 7;
      std::string changed = healthy;
      changed[at] = static_cast<char>(changed[at] ^ (1 << (k % 8)));
      std::string cut = healthy;
      Set32(cut, rec[0] + 20, Get32(cut, rec[0] + 20) - static_cast<std::uint32_t>(start + size - at));
      for (const std::string* archive : {&changed, &cut}) {
        TZipReader zip(kPw);
        ASSERT_EQ("", zip.Open(Bytes(*archive)).Message());
        const Extracted x = ExtractName(zip, "a.txt");  // compares every way
        if (x.Result != TExtractResult::Ok) ++failing;
        if (archive == &cut) {
          EXPECT_EQ(TExtractResult::Damaged, x.Result) << k;
          EXPECT_LT(x.Bytes.size(), text.size()) << k;
          EXPECT_TRUE(text.compare(0, x.Bytes.size(), x.Bytes) == 0) << "a cut entry gives a prefix of the text, k=" << k;
        }
      }
    }
    EXPECT_GT(failing, 24) << "the changes must reach the decoder";
  }
}

TEST(ZipReaderFastPath, AReaderThatStopsEndsTheCipherRunningAhead) {
  TZipWriter w(kPw);
  w.Add("a.bin", RandomOf(4 << 20), 1700000000);
  const std::string archive = w.Finish();
  TZipReader zip(kPw);
  ASSERT_EQ("", zip.Open(Bytes(archive)).Message());
  struct EStop {};
  std::size_t chunks = 0;
  EXPECT_THROW(static_cast<void>(zip.ExtractInChunks(
                   0, [&](std::span<const std::uint8_t>) { if (++chunks == 2) throw EStop{}; }, 0)),
               EStop);
  EXPECT_EQ(2u, chunks);
}

TEST(ZipReaderCheckByte, LocalTimeWithBit3AndCrcWithout) {
  // With bit 3 the check byte is the high byte of the LOCAL header's time: the central time
  // (which other readers use after a time-zone round trip) does not matter.
  TZipWriter w(kPw);
  w.Add("a.txt", "with descriptor", 1700000000);
  const std::string withBit3 = w.Finish();
  const std::size_t rec = CentralRecords(withBit3)[0];
  const std::size_t local = Get32(withBit3, rec + 42);
  struct Case {
    const char* What;
    // Offset of the byte to change, counted from the start of the archive. The time field is at 12
    // in the central record and at 10 in the local header, and the CRC-32 at 16 in the central
    // record. Their high bytes are therefore at 13, 11 and 19.
    std::size_t At;
    TExtractResult Want;
  };
  const std::vector<Case> bit3 = {
      {"central time changed", rec + 13, TExtractResult::Ok},
      {"central CRC high byte changed", rec + 19, TExtractResult::CrcMismatch},
      {"local time high byte changed", local + 11, TExtractResult::WrongPassword},
  };
  for (const Case& c : bit3) {
    std::string a = withBit3;
    // One flipped bit always makes the byte differ, so a refusal does not depend on chance.
    a[c.At] = static_cast<char>(a[c.At] ^ 0x08);
    TZipReader zip(kPw);
    ASSERT_EQ("", zip.Open(Bytes(a)).Message());
    TMemoryStream s;
    EXPECT_EQ(c.Want, zip.Extract(0, s)) << c.What;
  }

  // Without bit 3 (7-Zip writing to a file) it is the high byte of the CRC-32.
  TempDir dir;
  WriteFile(dir / "a.txt", "no descriptor");
  const auto r = testing::Run("cd " + ShellQuote(dir.Path().string()) + " && 7z a -bd -tzip -p" + ShellQuote(kPw) +
                              " -mem=ZipCrypto b.zip a.txt >/dev/null");
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  const std::string noBit3 = ReadFile(dir / "b.zip");
  const std::size_t rec2 = CentralRecords(noBit3)[0];
  // The cases below mean something only if 7-Zip left bit 3 clear, so the test stops here if it
  // did not.
  ASSERT_EQ(0, Get16(noBit3, rec2 + 8) & 8);
  const std::size_t local2 = Get32(noBit3, rec2 + 42);
  const std::vector<Case> noBit3Cases = {
      {"local time changed", local2 + 11, TExtractResult::Ok},
      {"central CRC low byte changed", rec2 + 16, TExtractResult::CrcMismatch},
      {"central CRC high byte changed", rec2 + 19, TExtractResult::WrongPassword},
  };
  for (const Case& c : noBit3Cases) {
    std::string a = noBit3;
    a[c.At] = static_cast<char>(a[c.At] ^ 0x08);
    TZipReader zip(kPw);
    ASSERT_EQ("", zip.Open(Bytes(a)).Message());
    TMemoryStream s;
    EXPECT_EQ(c.Want, zip.Extract(0, s)) << c.What;
    // "no descriptor" has 13 bytes. They come out in full even on a CRC mismatch, but a failed
    // password check writes nothing.
    EXPECT_EQ(c.Want == TExtractResult::WrongPassword ? 0u : 13u, s.Size()) << c.What;
  }
}

TEST(ZipReaderStream, AppendsAtThePositionAndWrongPasswordWritesNothing) {
  TZipWriter w(kPw);
  w.Add("a", "hello", 1700000000);
  const std::string a = w.Finish();
  TZipReader zip(kPw);
  ASSERT_EQ("", zip.Open(Bytes(a)).Message());
  TMemoryStream s;
  s.Write("0123456789");
  s.SetPosition(3);
  EXPECT_EQ(TExtractResult::Ok, zip.Extract(0, s));
  EXPECT_EQ("012hello89", s.View());
  EXPECT_EQ(8u, s.Position());
  s.SetPosition(12);
  EXPECT_EQ(TExtractResult::Ok, zip.Extract(0, s));
  EXPECT_EQ(std::string("012hello89\0\0hello", 17), s.View());

  TZipReader wrong("Wq4vK8tRnLc3m=Zbe7UgXd5aFy2Ho=Ns6Jr2");
  ASSERT_EQ("", wrong.Open(Bytes(a)).Message());
  TMemoryStream e;
  // The traditional encryption checks a password on one byte of its random header, so one wrong
  // password in 256 passes (the writer draws a new header each time): the data then fails to
  // decode or to match its CRC-32, and what came out is written as the archive rules say.
  if (const TExtractResult result = wrong.Extract(0, e);
      result != TExtractResult::CrcMismatch && result != TExtractResult::Damaged) {
    EXPECT_EQ(TExtractResult::WrongPassword, result);
    EXPECT_EQ(0u, e.Size());
    wrong.ExtractToStream("a", e);
    EXPECT_EQ(0u, e.Size());
  }
  EXPECT_EQ(TExtractResult::Absent, wrong.Extract(1, e));
  EXPECT_EQ(TExtractResult::Absent, wrong.Extract(-1, e));
}

// ---- the whole archive ----------------------------------------------------------------------

TEST(ZipReaderOpen, RefusesWhatIsNotAnArchive) {
  TZipWriter w(kPw);
  w.Add("a", "hello", 1700000000);
  const std::string good = w.Finish();
  std::string cdOut = good;
  Set32(cdOut, cdOut.size() - 6, 0x7FFFFFFF);  // central directory offset
  std::string cdBroken = good;
  Set32(cdBroken, CentralRecords(good)[0], 0x11111111);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""},
      {"short", "PK\x05\x06"},
      {"text", std::string(5000, 'x')},
      {"truncated", good.substr(0, good.size() - 10)},
      {"directory outside", cdOut},
      {"damaged directory", cdBroken},
      // A Zip64 locator whose record would overlap the locator itself (46 bytes in all).
      {"Zip64 record too short", std::string("PK\x06\x06", 4) + std::string("PK\x06\x07", 4) + std::string(16, '\0') +
                                     std::string("PK\x05\x06", 4) + std::string(4, '\0') + std::string(12, '\xFF') + std::string(2, '\0')},
  };
  for (const auto& [what, bytes] : cases) {
    ExpectSameFromFile(bytes);
    TZipReader zip(kPw);
    const TOpenResult r = zip.Open(Bytes(bytes));
    EXPECT_EQ(TOpenResult::TCode::Failed, r.Code()) << what;
    EXPECT_EQ(0u, r.Message().rfind("not a ZIP archive: ", 0)) << what << ": " << r.Message();
    EXPECT_FALSE(zip.IsOpen()) << what;
    EXPECT_EQ(-1, zip.FindFile("a")) << what;
    EXPECT_EQ(0, zip.Count()) << what;
  }
  TZipReader empty(kPw);
  const std::string emptyArchive = TZipWriter(kPw).Finish();
  EXPECT_EQ("", empty.Open(Bytes(emptyArchive)).Message());
  EXPECT_EQ(0, empty.Count());
  EXPECT_EQ(-1, empty.FindFile("a"));
}

TEST(ZipReaderOpen, ArchiveCommentAndZip64FromOurWriter) {
  TZipWriter w(kPw);
  w.Add("site/a.txt", TextOf(3000), 1700000000, {TZipWriter::TMethod::Deflate, true, true});
  w.Add("site/b.bin", RandomOf(3000), 1700000000, {TZipWriter::TMethod::Stored, true, true});
  // Two small entries would not need a Zip64 end record; forcing it tests that path without
  // gigabytes of data.
  w.SetForceZip64End(true);
  std::string a = w.Finish();
  TZipReader zip(kPw);
  ASSERT_EQ("", zip.Open(Bytes(a)).Message());
  EXPECT_TRUE(ExtractName(zip, "site/a.txt").Bytes == TextOf(3000));
  EXPECT_TRUE(ExtractName(zip, "site/b.bin").Bytes == RandomOf(3000));

  // A comment after the end record, and a stub before the archive.
  Set16(a, a.size() - 2, 7);
  // The end record's last two bytes hold the comment length, 7 for "comment". They had to be set
  // before this line, while they were still at the end of the string. The stub moves everything by
  // 7 bytes without any stored offset being adjusted.
  a = "#!stub\n" + a + "comment";
  TZipReader withComment(kPw);
  ASSERT_EQ("", withComment.Open(Bytes(a)).Message());
  EXPECT_TRUE(ExtractName(withComment, "site/a.txt").Bytes == TextOf(3000));
}

TEST(ZipReaderOpen, MoreThan65535EntriesThroughTheZip64EndRecord) {
  TZipWriter w(kPw);
  // More than the 65535 that the 16-bit count of the ordinary end record can hold, so the true
  // number must come from the Zip64 record.
  const int n = 70000;
  for (int i = 0; i < n; ++i)
    w.Add("site/f" + std::to_string(i) + ".txt", std::to_string(i), 1700000000, {TZipWriter::TMethod::Stored, false, false});
  const std::string a = w.Finish();
  TZipReader zip(kPw);
  ASSERT_EQ("", zip.Open(Bytes(a)).Message());
  ASSERT_EQ(n, zip.Count());
  // Checks both ends and the two indexes around the 16-bit limit, where a count or index cut to 16
  // bits would wrap: 65536 would become 0.
  for (int i : {0, 1, 65535, 65536, n - 1}) {
    EXPECT_EQ(i, zip.FindFile("SITE/F" + std::to_string(i) + ".TXT"));
    EXPECT_EQ(std::to_string(i), ExtractName(zip, "site/f" + std::to_string(i) + ".txt").Bytes);
  }
  // Memory of the directory and its index, per entry.
  EXPECT_LT(zip.IndexMemory() / n, 300u);
}

}  // namespace
}  // namespace tolvane
