// Temporary copies: registered once each, deleted when the list goes, nothing else touched.
#include <gtest/gtest.h>

#include <filesystem>

#include "Shared/Core/TemporalFiles.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

TEST(TemporalFilesTest, AddKeepsOrderAndListsAPathOnce) {
  TTemporalFiles files;
  files.Add("/tmp/b.txt");
  files.Add("/tmp/a.txt");
  files.Add("/tmp/b.txt");
  // Letter case makes another file on this file system: both must be deleted.
  files.Add("/tmp/B.txt");
  EXPECT_EQ(files.Files(), (std::vector<std::string>{"/tmp/b.txt", "/tmp/a.txt", "/tmp/B.txt"}));
}

TEST(TemporalFilesTest, DestructionDeletesRegisteredFilesOnly) {
  testing::TempDir dir;
  const fs::path a = dir / "aaaaaaaaaa.txt", b = dir / "bbbbbbbbbb", other = dir / "other.txt";
  for (const auto& p : {a, b, other}) testing::WriteFile(p, "x");
  {
    TTemporalFiles files;
    files.Add(a.string());
    files.Add(b.string());
    files.Add((dir / "gone.txt").string());  // never written, or deleted by the user: skipped
  }
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(dir.Path()));
}

}  // namespace
}  // namespace tolvane
