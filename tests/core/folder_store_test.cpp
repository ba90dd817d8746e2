// A site folder read as its publication: the same requests must find and serve the same
// bytes as in the archive the packer makes of that folder, and nothing outside the folder.
#include "Runtime/Core/FolderStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Runtime/Core/PreviewMessages.h"
#include "Runtime/Core/RequestResolver.h"
#include "support/TestArchive.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::WriteFile;

std::string Served(const TPublicationStore& store, const std::string& request) {
  const TResolvedRequest r = ResolveRequest(store, "site", request);
  if (!r.Stream) return "<none>";
  return std::string(r.Stream->View()) + (r.ErrorMessage.empty() ? "" : " !" + r.ErrorMessage);
}

TEST(FolderStore, ServesWhatThePackedArchiveServes) {
  TempDir dir;
  const testing::TTestArchive::TEntries files = {
      {"index.html", "<p><!--template:head.html--></p>"},
      {"head.html", "H"},
      {"sub/page.htm", "<!--template:head.html-->!"},
      {"my page.html", "blank"},
      {"caf\xC3\xA9.html", "cafe"},
      {"Dup.htm", "upper"},
      {"dup.htm", "lower"},
      {"empty.txt", ""},
  };
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& [name, bytes] : files) {
    // Dup.htm and dup.htm have to become two files, so the test needs a file system that tells
    // upper and lower case apart.
    WriteFile(dir / "site" / name, bytes);
    entries.push_back({"site/" + name, bytes});
  }
  // The packer's order: byte order of the names.
  std::sort(entries.begin(), entries.end());
  // The order decides which of two names differing only in case is found. "D" (0x44) sorts before
  // "d" (0x64), so dup.htm is the later entry, and a request for DUP.htm, which equals neither
  // name, gives "lower".
  const testing::TTestArchive archive(entries);
  TFolderStore folder;
  ASSERT_TRUE(folder.Open((dir / "site").string(), "site").IsOk());
  // Only files count: the folder sub adds no entry of its own, so the eight files make a count of
  // eight.
  ASSERT_EQ(static_cast<int>(files.size()), folder.Count());

  // No expected values are listed, since the archive's answer is the yardstick. The requests vary
  // case, percent-encoding, query and fragment, backslashes and extra slashes, and include an
  // empty file, a missing one, the settings name and the bare root.
  for (const std::string request :
       {"//site/index.html", "//SITE/Index.HTML", "//site/sub/page.htm", "//site/my%20page.html",
        "//site/caf%C3%A9.html", "//site/DUP.HTM", "//site/dup.htm?x#y", "//site/Dup.htm", "//site\\index.html",
        "///site/index.html", "//site/empty.txt", "//site/missing.html", "//tv-config", "//site"}) {
    EXPECT_EQ(Served(archive.Zip(), request), Served(folder, request)) << request;
  }
  EXPECT_EQ("upper", Served(folder, "//site/Dup.htm"));  // the exact name wins
  EXPECT_EQ("lower", Served(folder, "//site/DUP.htm"));  // else the later of two matches
}

// The list of names is made by Open and renewed by Rescan, while the bytes are read on each
// request. A changed file therefore shows at once, but a new one stays unknown until the rescan.
TEST(FolderStore, ReadsFilesAfreshAndTheListOnRescan) {
  TempDir dir;
  WriteFile(dir / "site/a.html", "one");
  TFolderStore folder;
  ASSERT_TRUE(folder.Open((dir / "site").string(), "site").IsOk());
  WriteFile(dir / "site/a.html", "two");
  WriteFile(dir / "site/new/b.html", "new");
  EXPECT_EQ("two", Served(folder, "//site/a.html"));
  EXPECT_EQ("<none>", Served(folder, "//site/new/b.html"));  // not listed until the rescan
  fs::remove(dir / "site/a.html");
  TMemoryStream stream;
  // Reading a file that has gone since the scan reports Absent. The name itself is required to be
  // gone from the list only after Rescan.
  EXPECT_EQ(TExtractResult::Absent, folder.Extract(folder.FindFile("site/a.html"), stream));
  ASSERT_TRUE(folder.Rescan().IsOk());
  EXPECT_EQ("new", Served(folder, "//site/new/b.html"));
  EXPECT_EQ(-1, folder.FindFile("site/a.html"));
}

TEST(FolderStore, ReadsNothingOutsideTheFolder) {
  TempDir dir;
  WriteFile(dir / "secret.txt", "secret");
  WriteFile(dir / "outside/x.html", "secret too");
  WriteFile(dir / "site/inside.html", "inside");
  // Two links lead out of the site, one to a file and one to a folder, and the third stays inside.
  // Its relative target is resolved from the link's own folder, so it means site/inside.html.
  fs::create_symlink(dir / "secret.txt", dir / "site/link-out.txt");
  fs::create_symlink(dir / "outside", dir / "site/folder-out");
  fs::create_symlink("inside.html", dir / "site/link-in.html");
  TFolderStore folder;
  ASSERT_TRUE(folder.Open((dir / "site").string(), "site").IsOk());
  EXPECT_EQ("<none>", Served(folder, "//site/link-out.txt"));
  EXPECT_EQ("<none>", Served(folder, "//site/folder-out/x.html"));
  EXPECT_EQ("inside", Served(folder, "//site/link-in.html"));
  // A file swapped for a link out after the scan is refused when it is read.
  fs::remove(dir / "site/inside.html");
  // The name was listed as a plain file, so a check made only during the scan would miss this
  // swap. The store has to look again at where the path leads before it hands out a byte, hence
  // the empty stream below.
  fs::create_symlink(dir / "secret.txt", dir / "site/inside.html");
  TMemoryStream stream;
  EXPECT_EQ(TExtractResult::Damaged, folder.Extract(folder.FindFile("site/inside.html"), stream));
  EXPECT_EQ(0u, stream.Size());
  const TOpenResult missing = TFolderStore().Open((dir / "missing").string(), "site");
  EXPECT_NE(std::string::npos, missing.Message().find("cannot read " + (dir / "missing").string())) << missing.Message();
}

// The packer's own list, given through a link to the site folder: files whose path or folder
// leads out of the site are those the author let out, and stay readable; a file swapped for a
// link out afterwards is refused.
TEST(FolderStore, ServesTheGivenFilesWhereverTheirPathsLead) {
  TempDir dir;
  WriteFile(dir / "secret.txt", "let out");
  WriteFile(dir / "outside/x.html", "folder let out");
  WriteFile(dir / "real/inside.html", "inside");
  WriteFile(dir / "real/sub/deep.html", "deep");
  WriteFile(dir / "real/unlisted.html", "unlisted");
  // The site folder is itself a link, so every given path goes through site while the files really
  // lie under real. A store that compared the unresolved paths could take the site's own files for
  // outside ones.
  fs::create_symlink(dir / "real", dir / "site");
  fs::create_symlink(dir / "secret.txt", dir / "real/link-out.txt");
  fs::create_symlink(dir / "outside", dir / "real/folder-out");
  // Resolved from real/sub, this target is real/inside.html, which is within the site.
  fs::create_symlink("../inside.html", dir / "real/sub/link-in.html");
  const fs::path site = dir / "site";
  TFolderStore folder;
  ASSERT_TRUE(folder
                  .Open(site.string(), "site",
                        {{"site/inside.html", (site / "inside.html").string()},
                         {"site/sub/deep.html", (site / "sub/deep.html").string()},
                         {"site/sub/link-in.html", (site / "sub/link-in.html").string()},
                         {"site/link-out.txt", (site / "link-out.txt").string()},
                         {"site/folder-out/x.html", (site / "folder-out/x.html").string()}})
                  .IsOk());
  // The given list replaces the scan: unlisted.html lies in the folder but is neither counted nor
  // served.
  EXPECT_EQ(5, folder.Count());
  for (const auto& [request, served] : std::vector<std::pair<std::string, std::string>>{
           {"//site/inside.html", "inside"},
           {"//site/sub/deep.html", "deep"},
           {"//site/sub/link-in.html", "inside"},
           {"//site/link-out.txt", "let out"},
           {"//site/folder-out/x.html", "folder let out"},
           {"//site/unlisted.html", "<none>"}}) {
    EXPECT_EQ(served, Served(folder, request)) << request;
  }
  fs::remove(dir / "real/sub/deep.html");
  // The new target is the same secret.txt that link-out.txt may serve. What counts is where this
  // entry led when the store was opened: deep.html lay inside then, so leading out now is refused.
  fs::create_symlink(dir / "secret.txt", dir / "real/sub/deep.html");
  TMemoryStream stream;
  EXPECT_EQ(TExtractResult::Damaged, folder.Extract(folder.FindFile("site/sub/deep.html"), stream));
}

TEST(PreviewMessages, ArriveWholeHoweverTheBytesAreCut) {
  // The settings hold a zero byte, so the length 11 is given: 9 characters of "[Tolvane]", the
  // zero and the "x". Without it the string would end at the zero and the test would not show that
  // such bytes survive.
  const std::string site = EncodePreviewSite({"/home/a/site", "site", std::string("[Tolvane]\0x", 11), {}});
  const std::string bytes = EncodePreviewMessage("open", site) + EncodePreviewMessage("reload", "") +
                            EncodePreviewMessage("settings", "S");
  // Step 1 gives the reader single bytes, so Next has to return nothing until a message is whole.
  // Large steps can bring several messages in one Feed, which is why Next is called until it is
  // empty.
  for (std::size_t step : {1u, 3u, 1000u}) {
    TPreviewReader reader;
    std::vector<TPreviewMessage> got;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
      reader.Feed(std::string_view(bytes).substr(at, step));
      while (auto m = reader.Next()) got.push_back(*m);
    }
    ASSERT_EQ(3u, got.size()) << step;
    EXPECT_EQ("open", got[0].Kind);
    const auto decoded = DecodePreviewSite(got[0].Payload);
    ASSERT_TRUE(decoded);
    EXPECT_EQ("/home/a/site", decoded->Folder);
    EXPECT_EQ(std::string("[Tolvane]\0x", 11), decoded->Settings);
    EXPECT_EQ("reload", got[1].Kind);
    EXPECT_EQ("S", got[2].Payload);
  }
  // Each input spoils the head in its own way: a length that is no number, a negative one, no kind
  // before the space, and 100 bytes without a line end. Failed tells such a stream from one that
  // merely waits for more bytes.
  for (const std::string& bad : {std::string("open x\n"), std::string("open -1\n"), std::string(" 3\nabc"), std::string(100, 'a')}) {
    TPreviewReader reader;
    reader.Feed(bad);
    EXPECT_FALSE(reader.Next()) << bad;
    EXPECT_TRUE(reader.Failed()) << bad;
  }
  EXPECT_FALSE(DecodePreviewSite("no separators"));
  const auto files = DecodePreviewFiles(EncodePreviewFiles({{"site/a b.html", "/x/a b.html"}, {"site/c", "/y/c"}}));
  ASSERT_TRUE(files);
  ASSERT_EQ(2u, files->size());
  EXPECT_EQ("/x/a b.html", (*files)[0].Path);
  EXPECT_EQ("site/c", (*files)[1].Name);
  // A name without a path, a path without its closing zero, and an empty name are all refused. The
  // lengths are explicit because the literals contain zeros.
  for (const std::string& bad : {std::string("a\0", 2), std::string("a\0b", 3), std::string("\0b\0", 3)}) {
    EXPECT_FALSE(DecodePreviewFiles(bad)) << bad;
  }
}

}  // namespace
}  // namespace tolvane
