// Archives from our writer as independent readers see them: Info-ZIP's unzip and 7-Zip must
// extract every entry with the password, including Zip64 records and UTF-8 names.
#include <gtest/gtest.h>

#include <string>

#include "Tools/Pack/ZipWriter.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using testing::ReadFile;
using testing::ShellQuote;
using testing::TempDir;
using testing::WriteFile;

const std::string kPw = "Wq4vK8tRnLc3m=Zbe7UgXd5aFy2Ho=Ns6Jr1";

std::string Text(std::size_t n) {
  std::string s;
  while (s.size() < n) s += "A line of the page, " + std::to_string(s.size()) + "\n";
  return s.substr(0, n);
}

TEST(ZipWriter, IndependentReadersExtractEveryEntry) {
  struct File {
    std::string Name;
    std::string Data;
    TZipWriter::TEntryOptions Options;
  };
  const std::vector<File> files = {
      {"site/index.html", Text(30000), {}},
      {"site/stored.bin", std::string(5000, '\x7F') + "end", {TZipWriter::TMethod::Stored, true, false}},
      {"site/empty.txt", "", {}},
      {"site/über/ä.txt", "umlaut", {}},
      {"site/z64.txt", Text(999), {TZipWriter::TMethod::Deflate, true, true}},
      {"tv-config", std::string("\xFF\xFE[\0x\0]\0", 8), {}},
  };
  for (const bool zip64End : {false, true}) {
    TZipWriter w(kPw);
    w.SetForceZip64End(zip64End);
    for (const File& f : files) w.Add(f.Name, f.Data, 1700000000, f.Options);
    TempDir dir;
    WriteFile(dir / "a.zip", w.Finish());
    const std::string zip = ShellQuote((dir / "a.zip").string());
    for (const std::string tool : {"unzip", "7z"}) {
      const std::string out = (dir / tool).string();
      const auto r = tool == "unzip"
                         ? testing::Run("unzip -q -P " + ShellQuote(kPw) + " " + zip + " -d " + ShellQuote(out))
                         : testing::Run("7z x -bd -y -p" + ShellQuote(kPw) + " -o" + ShellQuote(out) + " " + zip);
      ASSERT_EQ(0, r.ExitCode) << tool << " zip64End=" << zip64End << "\n"
                               << r.Out << r.Err;
      for (const File& f : files) {
        // unzip 6.0 converts names of archives made on MS-DOS from the OEM code page even
        // under bit 11, so it cannot be asked for the UTF-8 name; 7-Zip and our reader can.
        if (tool == "unzip" && f.Name.find('\xC3') != std::string::npos) continue;
        EXPECT_TRUE(ReadFile(dir / tool / f.Name) == f.Data) << tool << ": " << f.Name;
      }
    }
    // unzip -t also checks the CRC and the data descriptors.
    const auto t = testing::Run("unzip -t -P " + ShellQuote(kPw) + " " + zip);
    EXPECT_EQ(0, t.ExitCode) << t.Out;
    const auto wrong = testing::Run("unzip -t -P wrong " + zip);
    EXPECT_NE(0, wrong.ExitCode);
  }
}

TEST(ZipWriter, RefusesUseAfterFinish) {
  TZipWriter w(kPw);
  w.Add("a", "1", 0);  // before 1980: stored as 1980-01-01
  const std::string a = w.Finish();
  EXPECT_THROW(w.Add("b", "2", 0), std::runtime_error);
  EXPECT_THROW(w.Finish(), std::runtime_error);
  TempDir dir;
  WriteFile(dir / "a.zip", a);
  const auto r = testing::Run("unzip -l " + ShellQuote((dir / "a.zip").string()));
  EXPECT_NE(std::string::npos, r.Out.find("1980-01-01")) << r.Out;
}

}  // namespace
}  // namespace tolvane
