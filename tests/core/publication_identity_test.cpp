// The folder name that keeps a publication's reader data apart from every other publication's.

#include "Runtime/Core/PublicationIdentity.h"

#include <gtest/gtest.h>

#include <span>

#include "Runtime/Core/ZipReader.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using testing::Run;
using testing::ShellQuote;
using testing::TempDir;
using testing::WriteFile;

// An archive made by Info-ZIP from files (name, bytes), in this order.
std::string ZipOf(const std::vector<std::pair<std::string, std::string>>& files) {
  // The files pass through a temporary folder, and zip runs inside it so that entries get the
  // relative names given. -X drops extra attributes such as owner ids, but modification times
  // still go into the archive.
  TempDir dir;
  std::string names;
  for (const auto& [name, bytes] : files) {
    WriteFile(dir / name, bytes);
    names += " " + ShellQuote(name);
  }
  const auto r = Run("cd " + ShellQuote(dir.Path().string()) + " && zip -q -X out.zip" + names);
  // EXPECT, because gtest's ASSERT macros can't be used in a function that returns a value.
  EXPECT_EQ(0, r.ExitCode) << r.Err;
  return testing::ReadFile(dir / "out.zip");
}

std::string FolderOf(std::string_view identity, const std::string& archive) {
  TZipReader zip("");
  // The span points into the caller's string, which outlives zip even when it is a temporary
  // argument.
  EXPECT_TRUE(zip.Open(std::span(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size())).IsOk());
  return PublicationFolderName(identity, zip);
}

TEST(PublicationIdentity, PlainNamesStandOtherValuesAreHashedNeverAPath) {
  // 64 characters are kept and 65 are replaced. The empty identity gets a name taken from the
  // archive, which must itself pass IsFolderIdentity.
  const struct {
    std::string Identity;
    bool Plain;
  } cases[] = {
      {"6F1B2C3D-0000-4000-8000-00000000ABCD", true},
      {"my-book_2.0", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {".hidden", false},
      {"..", false},
      {"../../etc", false},
      {"a/b", false},
      {"my book", false},
      {"caf\xc3\xa9", false},
  };
  const std::string archive = ZipOf({{"site/index.html", "x"}});
  for (const auto& c : cases) {
    EXPECT_EQ(c.Plain, IsFolderIdentity(c.Identity)) << c.Identity;
    const std::string folder = FolderOf(c.Identity, archive);
    if (c.Plain) EXPECT_EQ(c.Identity, folder);
    else EXPECT_TRUE(IsFolderIdentity(folder)) << c.Identity << " -> " << folder;
  }
  EXPECT_EQ(35u, FolderOf("../../etc", archive).size());  // "id-" and 32 hex digits
  // Two refused identities must still get different folders, or their publications would share
  // reader data.
  EXPECT_NE(FolderOf("a/b", archive), FolderOf("a/c", archive));
}

TEST(PublicationIdentity, WithoutOneTheArchiveDecidesTheSameFileAlwaysTheSame) {
  const std::string one = ZipOf({{"site/index.html", "one"}, {"site/a.css", "a"}});
  const std::string folder = FolderOf("", one);
  EXPECT_TRUE(folder.starts_with("archive-")) << folder;
  EXPECT_EQ(folder, FolderOf("", one));
  // The files are written anew, so time stamps may differ; the name has to rest on entry names and
  // contents.
  EXPECT_EQ(folder, FolderOf("", ZipOf({{"site/index.html", "one"}, {"site/a.css", "a"}})));  // packed again
  EXPECT_NE(folder, FolderOf("", ZipOf({{"site/index.html", "two"}, {"site/a.css", "a"}})));  // other content
  EXPECT_NE(folder, FolderOf("", ZipOf({{"book/index.html", "one"}, {"book/a.css", "a"}})));  // other names
}

}  // namespace
}  // namespace tolvane
