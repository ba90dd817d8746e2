// Entries packed on several threads, long ones in pieces that are compressed apart and joined:
// Info-ZIP's unzip must extract every entry and check its CRC, whatever the cut.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Runtime/Core/SealedEntry.h"
#include "Runtime/Core/ZipReader.h"
#include "Shared/Core/MemoryStream.h"
#include "Tools/Pack/PackPipeline.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using testing::ReadFile;
using testing::ShellQuote;
using testing::TempDir;
using testing::WriteFile;

const std::string kPw = "Wq4vK8tRnLc3m=Zbe7UgXd5aFy2Ho=Ns6Jr1";
constexpr std::size_t kPiece = 64 << 10;

class TStringSink final : public TByteSink {
public:
  void Write(std::string_view bytes) override { Out.append(bytes); }
  std::string Out;
};

std::string Text(std::size_t n, int seed = 0) {
  std::mt19937 rng(seed);
  static const char* const kWords[] = {"the ", "page ", "archive ", "reader ", "opens ", "<p>", "\n", "index "};
  std::string s;
  while (s.size() < n) s += kWords[rng() % 8];
  s.resize(n);
  return s;
}

std::string Random(std::size_t n) {
  std::mt19937 rng(7);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::string Pack(const std::vector<TPackEntry>& entries, const TPackOptions& options) {
  TStringSink sink;
  TZipWriter writer(kPw, sink);
  std::size_t reported = 0;
  PackEntries(writer, entries, options, [&](std::size_t done) {
    EXPECT_EQ(reported + 1, done);
    reported = done;
  });
  EXPECT_EQ(entries.size(), reported);
  writer.Finish();
  return sink.Out;
}

TEST(PackPipeline, IndependentReaderExtractsEveryCutOfEveryEntry) {
  TempDir dir;
  struct File {
    std::string Name;
    std::string Data;
    bool InMemory;
  };
  const std::vector<File> files = {
      {"site/empty.txt", "", false},
      {"site/one.txt", "x", false},
      {"site/exact.txt", Text(kPiece, 1), false},
      {"site/onemore.txt", Text(kPiece + 1, 2), false},
      {"site/long.html", Text(10 * kPiece + 17, 3), false},
      {"site/noise.bin", Random(5 * kPiece), false},
      {"tv-config", Text(3 * kPiece + 5, 4), true},
  };
  std::vector<TPackEntry> entries;
  for (const File& f : files) {
    TPackEntry e{f.Name, {}, {}, 1700000000};
    if (f.InMemory) {
      e.Bytes = f.Data;
    } else {
      e.Path = dir / "in" / f.Name;
      WriteFile(e.Path, f.Data);
    }
    entries.push_back(std::move(e));
  }
  for (const auto method : {TZipWriter::TMethod::Deflate, TZipWriter::TMethod::Stored}) {
    // A budget of a few pieces, so the workers wait for the writer; the long files start
    // ahead of their turn.
    TPackOptions options;
    options.Threads = 3;
    options.PieceSize = kPiece;
    options.MemoryBudget = 5 * kPiece;
    options.AheadFrom = 2 * kPiece;
    options.Entry.Method = method;
    const std::string zip = (dir / "a.zip").string();
    WriteFile(zip, Pack(entries, options));
    const auto t = testing::Run("unzip -t -P " + ShellQuote(kPw) + " " + ShellQuote(zip));
    EXPECT_EQ(0, t.ExitCode) << t.Out << t.Err;
    for (const File& f : files) {
      const auto x = testing::Run("unzip -p -P " + ShellQuote(kPw) + " " + ShellQuote(zip) + " " + ShellQuote(f.Name));
      EXPECT_EQ(0, x.ExitCode) << f.Name;
      EXPECT_TRUE(x.Out == f.Data) << f.Name << " (method " << static_cast<int>(method) << ")";
    }
  }
}

TEST(PackPipeline, PiecesCompressAboutAsWellAsOneStream) {
  // Each piece starts with the window before it, so data that repeats across the cuts loses
  // next to nothing against compressing it whole (without the window every piece would hold
  // one copy of the 20 KB block in full).
  const std::string block = Random(20000);
  std::string text;
  while (text.size() < (2u << 20)) text += block;
  const std::vector<TPackEntry> entries = {{"a.txt", {}, text, 1700000000}};
  TPackOptions whole;
  whole.PieceSize = 4 << 20;
  TPackOptions pieces = whole;
  pieces.PieceSize = kPiece;
  const std::size_t a = Pack(entries, whole).size(), b = Pack(entries, pieces).size();
  EXPECT_LT(static_cast<double>(b), 1.2 * static_cast<double>(a)) << a << " whole, " << b << " in pieces";
}

TEST(PackPipeline, AFileThatCannotBeReadStopsThePacking) {
  TempDir dir;
  WriteFile(dir / "a.txt", Text(3 * kPiece));
  std::filesystem::create_directory(dir / "folder");
  for (const std::string bad : {"missing.txt", "folder"}) {
    std::vector<TPackEntry> entries;
    for (int i = 0; i < 20; ++i) entries.push_back({"site/a" + std::to_string(i), dir / "a.txt", {}, 0});
    entries.insert(entries.begin() + 10, {"site/bad", dir / bad, {}, 0});
    TPackOptions options;
    options.PieceSize = kPiece;
    try {
      Pack(entries, options);
      ADD_FAILURE() << bad << " was packed";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find("cannot read " + (dir / bad).string())) << e.what();
    }
  }
}

TEST(PackPipeline, SealedEntriesOpenWhateverTheCutAndTheForm) {
  // A long file is stored or compressed as its first piece says; either way its pieces, sealed
  // apart or after the whole stream, open as one entry, and unzip checks every stored byte.
  TempDir dir;
  const TContentKey key(reinterpret_cast<const std::uint8_t*>("0123456789abcdef0123456789abcdef"));
  struct File {
    std::string Name, Data;
    bool Compressed;
  };
  const std::vector<File> files = {
      {"site/empty.txt", "", false},
      {"site/short.txt", Text(40, 1), false},
      {"site/text.html", Text(kPiece - 1, 2), true},
      {"site/long.html", Text(7 * kPiece + 17, 3), true},
      {"site/noise.bin", Random(3 * kPiece), false},
      {"site/noise then text", Random(2 * kPiece + 9) + Text(3 * kPiece, 4), false},
      {"site/text then noise", Text(2 * kPiece, 5) + Random(3 * kPiece + 1), true},
      {"tv-protected-config", Text(2 * kPiece, 6), true},
  };
  std::vector<TPackEntry> entries;
  for (const File& f : files) {
    TPackEntry e{f.Name, dir / "in" / f.Name, {}, 1700000000};
    if (f.Name.starts_with("tv-")) {
      e.Path.clear();
      e.Bytes = f.Data;
    } else {
      WriteFile(e.Path, f.Data);
    }
    entries.push_back(std::move(e));
  }
  // Pieces of whole chunks, and a piece size that is not (rounded up to whole chunks).
  for (const std::size_t piece : {kPiece, kPiece + 1000}) {
    TPackOptions options;
    options.Threads = 3;
    options.PieceSize = piece;
    options.MemoryBudget = 5 * kPiece;
    options.AheadFrom = 2 * kPiece;  // the long files start ahead of their turn
    options.SealKey = &key;
    options.SpillFolder = dir / "spill";
    std::filesystem::create_directories(options.SpillFolder);
    const std::string zip = (dir / "a.zip").string();
    WriteFile(zip, Pack(entries, options));
    const auto t = testing::Run("unzip -t " + ShellQuote(zip));
    EXPECT_EQ(0, t.ExitCode) << t.Out << t.Err;
    EXPECT_TRUE(std::filesystem::is_empty(options.SpillFolder)) << "a spill file was left";

    const std::string bytes = ReadFile(zip);
    TZipReader reader(kPw);
    ASSERT_TRUE(reader.Open({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}).IsOk());
    reader.SetSealed(true);
    reader.SetContentKey(key);
    for (const File& f : files) {
      TSealedEntry sealed;
      ASSERT_EQ(TExtractResult::Ok, reader.OpenSealed(reader.FindFile(f.Name), sealed)) << f.Name;
      EXPECT_EQ(f.Compressed, sealed.Compressed()) << f.Name;
      TMemoryStream plain;
      ASSERT_EQ(TExtractResult::Ok, sealed.ExtractTo(plain)) << f.Name;
      EXPECT_TRUE(plain.View() == f.Data) << f.Name << " (pieces of " << piece << ")";
    }
  }

  // No room for a compressed long file's stream stops the packing with the reason.
  TPackOptions options;
  options.PieceSize = kPiece;
  options.SealKey = &key;
  options.SpillFolder = dir / "missing";
  try {
    Pack(entries, options);
    ADD_FAILURE() << "packed without a temporary file";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string::npos, std::string(e.what()).find("cannot use a temporary file in " + options.SpillFolder.string()))
        << e.what();
  }
}

}  // namespace
}  // namespace tolvane
