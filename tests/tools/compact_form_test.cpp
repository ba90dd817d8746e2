// The compact form (pack --compact): texts as zstd frames against a dictionary the archive
// carries, read back by the packer's commands and the reader's every road, and damaged
// dictionaries and entries refused without a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "Runtime/Core/AccessPassword.h"
#include "Runtime/Core/ZipReader.h"
#include "Runtime/Core/ZstdFrames.h"
#include "Tools/Pack/CompactForm.h"
#include "Tools/Pack/PackPipeline.h"
#include "Tools/Pack/ZipWriter.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::ShellQuote;

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// Pages that share their frame, as a generated documentation's do.
std::string Page(int i) {
  std::string body;
  for (int k = 0; k < 40; ++k) body += "<p>Item " + std::to_string(i * 41 + k) + " of the reference, function f" + std::to_string(k) + "()</p>\n";
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Page " + std::to_string(i) +
         "</title><link rel=\"stylesheet\" href=\"style.css\"><script src=\"app.js\"></script></head><body>"
         "<nav class=\"sidebar\"><a href=\"index.html\">Home</a> <a href=\"page1.html\">First</a> <a href=\"page2.html\">Second</a></nav>"
         "<main>" +
         body + "</main><footer>Generated documentation, all rights reserved.</footer></body></html>\n";
}

// Longer than a piece of the pipeline (4 MiB): several frames, and above the streamed size.
std::string BigText() {
  std::string out;
  for (int i = 0; out.size() < (5u << 20) + 12345; ++i) out += "line " + std::to_string(i) + " of a long log, value " + std::to_string(i * 7919 % 10007) + "\n";
  return out;
}

std::string Noise(std::size_t n) {
  std::mt19937 random(7);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

class CompactForm : public ::testing::Test {
protected:
  void SetUp() override {
    for (int i = 0; i < 40; ++i) Files.push_back({"site/page" + std::to_string(i) + ".html", Page(i)});
    Files.push_back({"site/index.html", Page(99)});
    Files.push_back({"site/style.css", "body { margin: 0 auto; max-width: 50em } nav.sidebar { float: left }\n"});
    Files.push_back({"site/app.js", "document.addEventListener('DOMContentLoaded', () => { window.ready = true; });\n"});
    Files.push_back({"site/big.txt", BigText()});
    Files.push_back({"site/pic.png", Noise(70000)});
    for (const auto& [name, bytes] : Files) testing::WriteFile(Dir / name, bytes);
  }

  // The files packed by the pipeline into an archive in memory, compact or not, sealed with key
  // when it is given.
  std::string Archive(bool compact, const TContentKey* key = nullptr) const {
    TPackOptions options;
    options.SealKey = key;
    std::vector<TPackEntry> entries;
    std::vector<TCompactForm::TText> texts;
    for (const auto& [name, bytes] : Files) {
      entries.push_back({name, Dir / name, {}, 1700000000});
      if (IsCompactText(name)) texts.push_back({Dir / name, bytes.size()});
    }
    if (compact) {
      options.Compact = TCompactForm::Train(texts, TCompactSettings{.DictionarySize = 16384, .Level = 9});
      EXPECT_FALSE(options.Compact->Dictionary().empty());
      entries.push_back({kCompactDictionaryEntry, {}, options.Compact->Dictionary(), 1700000000});
    }
    TZipWriter writer(build::kArchivePassword);
    PackEntries(writer, entries, options, nullptr);
    return writer.Finish();
  }

  testing::TempDir Temp;
  fs::path Dir = Temp.Path();
  std::vector<std::pair<std::string, std::string>> Files;
};

std::span<const std::uint8_t> Bytes(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

// Every file, through every road of the reader: whole (fast and streaming decoder), in chunks,
// and from an offset.
void ExpectEveryRoadReads(const TZipReader& zip, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [name, bytes] : files) {
    const int index = zip.FindFile(name);
    ASSERT_GE(index, 0) << name;
    for (const TInflatePath path : {TInflatePath::Fastest, TInflatePath::Streaming}) {
      TMemoryStream whole;
      EXPECT_EQ(TExtractResult::Ok, zip.Extract(index, whole, path)) << name;
      EXPECT_TRUE(whole.Size() == bytes.size() && std::memcmp(whole.Memory(), bytes.data(), bytes.size()) == 0) << name;
    }
    std::string chunks;
    EXPECT_EQ(TExtractResult::Ok, zip.ExtractInChunks(
                                      index, [&](std::span<const std::uint8_t> c) { chunks.append(reinterpret_cast<const char*>(c.data()), c.size()); }, 1024))
        << name;
    EXPECT_TRUE(chunks == bytes) << name;
    const std::unique_ptr<TEntryReader> reader = zip.OpenReader(index);
    ASSERT_TRUE(reader) << name;
    EXPECT_EQ(bytes.size(), reader->Length().value_or(0)) << name;
    const std::uint64_t offset = bytes.size() / 2 + 3;
    std::string tail;
    EXPECT_EQ(TExtractResult::Ok, reader->ReadFrom(offset, [&](std::span<const std::uint8_t> c) { tail.append(reinterpret_cast<const char*>(c.data()), c.size()); }))
        << name;
    EXPECT_TRUE(tail == bytes.substr(offset)) << name;
  }
}

TEST_F(CompactForm, EveryRoadReadsWhatWasPackedAndTheArchiveIsSmaller) {
  const std::string ordinary = Archive(false);
  const std::string compact = Archive(true);
  // What the pages share is held once, in the dictionary: their sum shrinks by far more than a
  // per-entry Deflate gets (the noise and the long text weigh the same either way).
  const std::size_t fixed = Noise(70000).size();
  EXPECT_LT(compact.size() - fixed, (ordinary.size() - fixed) * 0.8) << compact.size() << " against " << ordinary.size();
  TZipReader zip(build::kArchivePassword);
  ASSERT_TRUE(zip.Open(Bytes(compact)).IsOk());
  ASSERT_NE(nullptr, zip.Dictionary());
  ExpectEveryRoadReads(zip, Files);
}

TEST_F(CompactForm, SealedEntriesOfTheCompactFormOpenWithTheKey) {
  const TAccessPassword::TNewKey made = TAccessPassword::NewKey("open sesame");
  const std::string compact = Archive(true, &made.Key);
  TZipReader zip(build::kArchivePassword);
  ASSERT_TRUE(zip.Open(Bytes(compact)).IsOk());
  zip.SetSealed(true);
  TMemoryStream nothing;
  EXPECT_EQ(TExtractResult::WrongPassword, zip.Extract(zip.FindFile("site/page3.html"), nothing));
  zip.SetContentKey(made.Key);
  ASSERT_NE(nullptr, zip.Dictionary());
  ExpectEveryRoadReads(zip, Files);
}

// The stored bytes of the entry called name, after its encryption header.
std::size_t DataStart(const TZipReader& zip, const std::string& archive, const std::string& name) {
  const auto [local, size] = zip.StoredExtent(zip.FindFile(name));
  const auto* p = reinterpret_cast<const std::uint8_t*>(archive.data()) + local;
  return static_cast<std::size_t>(local + 30 + (p[26] | p[27] << 8) + (p[28] | p[29] << 8) + 12);
}

TEST_F(CompactForm, ADamagedDictionaryOrEntryIsDamagedData) {
  const std::string good = Archive(true);
  TZipReader probe(build::kArchivePassword);
  ASSERT_TRUE(probe.Open(Bytes(good)).IsOk());
  struct TCase {
    const char* What;
    std::string Entry;  // whose data is changed
    std::size_t At;     // bytes into its data (after the encryption header)
    bool Cut;           // the second half of its data is zeros, as a file cut short leaves it
  } cases[] = {
      {"dictionary body", kCompactDictionaryEntry, 200, false},
      {"dictionary header", kCompactDictionaryEntry, 1, false},
      {"page frame", "site/page5.html", 30, false},
      {"page frame header", "site/page5.html", 0, false},
      {"long text, its second half zeroed", "site/big.txt", 0, true},
  };
  for (const TCase& c : cases) {
    std::string bad = good;
    const std::size_t start = DataStart(probe, good, c.Entry);
    if (c.Cut) {
      const auto [local, size] = probe.StoredExtent(probe.FindFile(c.Entry));
      std::memset(bad.data() + start + (size - 12) / 2, 0, (size - 12) / 2);
    } else {
      bad[start + c.At] ^= 0x5A;
    }
    TZipReader zip(build::kArchivePassword);
    ASSERT_TRUE(zip.Open(Bytes(bad)).IsOk()) << c.What;
    const std::string victim = c.Entry == kCompactDictionaryEntry ? "site/page5.html" : c.Entry;
    const int index = zip.FindFile(victim);
    for (const TInflatePath path : {TInflatePath::Fastest, TInflatePath::Streaming}) {
      TMemoryStream out;
      const TExtractResult r = zip.Extract(index, out, path);
      EXPECT_TRUE(r == TExtractResult::Damaged || r == TExtractResult::CrcMismatch) << c.What << ": " << ToString(r);
    }
    const TExtractResult chunked = zip.ExtractInChunks(
        index, [](std::span<const std::uint8_t>) {}, 0);
    EXPECT_TRUE(chunked == TExtractResult::Damaged || chunked == TExtractResult::CrcMismatch) << c.What;
    // What does not use the changed bytes still reads.
    TMemoryStream other;
    EXPECT_EQ(TExtractResult::Ok, zip.Extract(zip.FindFile("site/pic.png"), other)) << c.What;
  }
}

// The packer's own commands, as an author runs them, on a compact publication with and without
// a password.
TEST_F(CompactForm, ThePackersCommandsReadACompactPublication) {
  const fs::path runtime = fs::exists(testing::RuntimePath()) ? testing::RuntimePath() : fs::path("/bin/true");
  for (const bool protect : {false, true}) {
    SCOPED_TRACE(protect ? "protected" : "plain");
    const fs::path pub = Dir / (protect ? "locked" : "open");
    const std::string tool = Q(testing::PackerPath());
    const std::string password = protect ? " --password 'open sesame'" : "";
    const testing::RunResult packed =
        testing::Run(tool + " pack " + Q(Dir / "site") + " -o " + Q(pub) + " --runtime " + Q(runtime) + " --compact" +
                     (protect ? " --protect --set 'AppPassword=open sesame'" : ""));
    ASSERT_EQ(0, packed.ExitCode) << packed.Err;
    EXPECT_NE(std::string::npos, testing::Run(tool + " list " + Q(pub)).Out.find("\ttv-compact-dictionary\n"));
    for (const char* name : {"site/page7.html", "site/style.css", "site/big.txt", "site/pic.png"}) {
      const testing::RunResult cat = testing::Run(tool + " cat " + Q(pub) + " " + name + password);
      EXPECT_EQ(0, cat.ExitCode) << name << ": " << cat.Err;
      EXPECT_TRUE(cat.Out == testing::ReadFile(Dir / name)) << name;
    }
    const testing::RunResult got = testing::Run(tool + " get " + Q(pub) + " tvp://site/page7.html" + password);
    EXPECT_EQ(Page(7), got.Out) << got.Err;
    const testing::RunResult checked = testing::Run(tool + " check " + Q(pub) + password);
    EXPECT_EQ(0, checked.ExitCode) << checked.Out << checked.Err;
    const testing::RunResult found = testing::Run(tool + " search " + Q(pub) + " reference" + password);
    EXPECT_EQ(0, found.ExitCode) << found.Err;
    // The dictionary is no page: no address serves it.
    EXPECT_NE(0, testing::Run(tool + " get " + Q(pub) + " tvp://tv-compact-dictionary" + password).ExitCode);
  }
}

// tests/tools/compact_format.py: written from the README's description, with Python's zipfile
// and the zstd command.
TEST_F(CompactForm, AnIndependentReaderDecodesEveryEntryFromTheDescription) {
  const fs::path runtime = fs::exists(testing::RuntimePath()) ? testing::RuntimePath() : fs::path("/bin/true");
  const fs::path pub = Dir / "pub";
  const testing::RunResult packed = testing::Run(Q(testing::PackerPath()) + " pack " + Q(Dir / "site") + " -o " + Q(pub) +
                                                 " --runtime " + Q(runtime) + " --compact --no-search");
  ASSERT_EQ(0, packed.ExitCode) << packed.Err;
  const testing::RunResult read =
      testing::Run("/usr/bin/python3 " + Q(testing::SourceDir() / "tests/tools/compact_format.py") + " " + Q(pub) + " " +
                   ShellQuote(build::kArchivePassword) + " " + Q(Dir / "out"));
  ASSERT_EQ(0, read.ExitCode) << read.Err;
  for (const auto& [name, bytes] : Files) EXPECT_TRUE(testing::ReadFile(Dir / "out" / name) == bytes) << name;
}

}  // namespace
}  // namespace tolvane
