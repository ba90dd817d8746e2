// Which navigations are taken over as links to files, and which archive entry a link names.
#include <gtest/gtest.h>

#include <acl/libacl.h>
#include <sys/acl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Core/LinkDecision.h"
#include "Runtime/Core/LocalPath.h"
#include "Shared/Core/FileKinds.h"
#include "support/TestArchive.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

TEST(LinkDecision, ExtensionListsDropEmptyEntries) {
  const struct {
    std::string Setting;
    TArrayStrings Want;
  } cases[] = {
      {"zip mp3 mp4", {"zip", "mp3", "mp4"}},
      {"", {}},
      {"zip  mp3", {"zip", "mp3"}},
      {" zip ", {"zip"}},
      {"zip zip", {"zip", "zip"}},  // listed twice: acted on twice
      {"ZIP", {"ZIP"}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Want, ParseExtensionList(c.Setting)) << '"' << c.Setting << '"';
}

TEST(LinkDecision, ExtensionArchivePathAndLists) {
  const TArrayStrings save = ParseExtensionList("zip mp3 2/readme");
  const TArrayStrings run = ParseExtensionList("exe zip");
  const struct {
    std::string Url, Extension, ArchivePath;
    int Save, Run;
  } cases[] = {
      {"tvp://site/files/pack.zip", "zip", "site/files/pack.zip", 1, 1},
      {"TVP://site/files/pack.zip", "zip", "site/files/pack.zip", 1, 1},  // scheme in any case
      {"tvp://site/files/PACK.ZIP", "ZIP", "site/files/PACK.ZIP", 0, 0},  // extensions are exact
      {"tvp://site/files/setup.exe", "exe", "site/files/setup.exe", 0, 1},
      {"tvp://site/files/readme", "", "site/files/readme", 0, 0},
      {"tvp://site/ver1.2/readme", "2/readme", "site/ver1.2/readme", 1, 0},  // "/" does not stop it
      // Query and fragment are not the path: a listed file with one, and a page with a listed
      // text after its "?" or "#" (a same-page link, a search form's GET).
      {"tvp://site/files/pack.zip?x=1", "zip", "site/files/pack.zip", 1, 1},
      {"tvp://site/files/pack.zip#part", "zip", "site/files/pack.zip", 1, 1},
      {"tvp://site/std/vec.html#method.zip", "html", "site/std/vec.html", 0, 0},
      {"tvp://site/search.html?q=notes.zip", "html", "site/search.html", 0, 0},
      {"tvp://site/search.html?q=a#b.zip", "html", "site/search.html", 0, 0},
      {"tvp://site/?q=x.zip", "", "site/", 0, 0},
      {"tvp://site/a:b.zip", "zip", "site/a:b.zip", 1, 1},
      {"tvp://site/a.zip\\b", "", "site/a.zip\\b", 0, 0},
      {"tvp://site/my%20file.zip", "zip", "site/my file.zip", 1, 1},  // decoded as the scheme does
      {"tvp:///site/pack.zip/", "zip", "site/pack.zip", 1, 1},        // the path the scheme serves
      {"tvp://site/bad%zz.zip", "zip", "", 1, 1},                     // taken over, though it names nothing
      {"tvp://", "", "", 0, 0},
  };
  for (const auto& c : cases) {
    const TLinkDecision link = DecideLink(c.Url, save, run);
    EXPECT_TRUE(link.IsTvp) << c.Url;
    EXPECT_EQ(c.Extension, link.Extension) << c.Url;
    EXPECT_EQ(c.ArchivePath, link.ArchivePath) << c.Url;
    EXPECT_EQ(c.Save, link.SaveCount) << c.Url;
    EXPECT_EQ(c.Run, link.RunCount) << c.Url;
    EXPECT_EQ(c.Save + c.Run > 0, link.Handled()) << c.Url;
  }
  for (const std::string url : {"http://host/pack.zip", "file:///tmp/pack.zip", "tvpx://site/a.zip", "tvp:/site/a.zip"}) {
    const TLinkDecision link = DecideLink(url, save, run);
    EXPECT_FALSE(link.IsTvp) << url;
    EXPECT_FALSE(link.Handled()) << url;
  }
  // An empty setting lists nothing: a link without an extension stays a page.
  EXPECT_FALSE(DecideLink("tvp://site/readme", ParseExtensionList(""), ParseExtensionList("a  b")).Handled());
}

// A link saves or runs the entry that the scheme would serve for the same URL.
TEST(LinkDecision, EntryFoundAsTheSchemeServesIt) {
  const testing::TTestArchive archive({{"site/files/my file.zip", "1"},
                                       {"site/файл.zip", "2"},
                                       {"site/raw%20name.zip", "3"},
                                       {"site/pack.zip", "5"},
                                       {"site/a#b.zip", "6"}});
  const TArrayStrings list{"zip"};
  const struct { std::string Url, Entry; } cases[] = {
      // What the engine hands over for href="files/my file.zip" and href="файл.zip".
      {"tvp://site/files/my%20file.zip", "site/files/my file.zip"},
      {"tvp://site/%D1%84%D0%B0%D0%B9%D0%BB.zip", "site/файл.zip"},
      // A name that holds "%" or "#" is reached through their escapes, as in any URL.
      {"tvp://site/raw%2520name.zip", "site/raw%20name.zip"},
      {"tvp://site/a%23b.zip", "site/a#b.zip"},
      {"tvp://SITE/PACK.zip", "site/pack.zip"},  // archive names ignore ASCII case
      {"tvp://site/pack.zip?x=1#top", "site/pack.zip"},
      {"tvp://site/missing.zip", ""},
      {"tvp://site/bad%zz.zip", ""},  // a malformed escape names nothing
  };
  for (const auto& c : cases) {
    const TLinkDecision link = DecideLink(c.Url, list, {});
    ASSERT_TRUE(link.Handled()) << c.Url;
    const std::string entry = FindLinkEntry(archive.Zip(), link);
    EXPECT_EQ(c.Entry, entry.empty() ? "" : archive.Zip().Name(archive.Zip().FindFile(entry))) << c.Url;
  }
}

TEST(LocalPath, StaysInsideTheProgramFolder) {
  namespace fs = std::filesystem;
  testing::TempDir outside;
  testing::WriteFile(outside / "secret.txt", "s");
  testing::TempDir root;
  const fs::path program = root / "book";
  testing::WriteFile(program / "docs" / "manual.pdf", "m");
  testing::WriteFile(root / "book2" / "x.txt", "x");
  fs::create_symlink(outside.Path(), program / "out");
  fs::create_symlink(program / "docs" / "manual.pdf", program / "link.pdf");
  const std::string dir = program.string() + "/";
  const struct {
    std::string Path;
    bool Found;
  } cases[] = {
      {"docs/manual.pdf", true},
      {"docs", true},
      {"", true},          // the program folder itself
      {"link.pdf", true},  // a link that stays inside
      {"docs/missing.pdf", false},
      {"../book2/x.txt", false},
      {"docs/../docs/manual.pdf", false},
      {"..", false},
      {"out/secret.txt", false},  // a link that leads outside
      {"out", false},
  };
  for (const auto& c : cases) {
    const auto found = FindBesideProgram(dir, c.Path);
    EXPECT_EQ(c.Found, found.has_value()) << c.Path;
    if (found) {
      EXPECT_EQ(dir + c.Path, *found);
    }
  }
}

// A file that someone else could have put beside the program is not found: the archive's entry
// of that name serves instead.
TEST(LocalPath, OnlyWhatNoOtherUserCouldPlant) {
  namespace fs = std::filesystem;
  testing::TempDir root;  // private, inside the sticky /tmp
  const fs::path program = root / "book";
  testing::WriteFile(program / "tool.sh", "mine");
  testing::WriteFile(program / "planted.sh", "theirs");
  testing::WriteFile(program / "shared" / "tool.sh", "mine");
  testing::WriteFile(program / "shared" / "mine" / "tool.sh", "mine");
  testing::WriteFile(program / "group" / "tool.sh", "mine");
  testing::WriteFile(program / "open" / "tool.sh", "mine");
  testing::WriteFile(program / "writable.sh", "mine");
  const uid_t nobody = 65534;
  ASSERT_EQ(chown((program / "planted.sh").c_str(), nobody, nobody), 0);
  fs::permissions(program / "shared", fs::perms(01777));
  fs::permissions(program / "group", fs::perms(0775));
  ASSERT_EQ(chown((program / "group").c_str(), 0, 1000), 0);
  fs::permissions(program / "open", fs::perms(0757));
  fs::permissions(program / "writable.sh", fs::perms(0646));
  fs::create_symlink(program / "planted.sh", program / "link.sh");
  // Access control lists: another user may write to the folder, to the file, or may not (the
  // mask takes the right away); the reader's own entry.
  testing::WriteFile(program / "granted" / "tool.sh", "mine");
  testing::WriteFile(program / "granted.sh", "mine");
  testing::WriteFile(program / "masked" / "tool.sh", "mine");
  testing::WriteFile(program / "named" / "tool.sh", "mine");
  const auto setAcl = [](const fs::path& path, const char* text) {
    acl_t acl = acl_from_text(text);
    const int result = acl ? acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) : -1;
    const int error = errno;
    if (acl) acl_free(acl);
    errno = error;
    return result == 0;
  };
  const bool acls = setAcl(program / "granted", "u::rwx,g::r-x,o::r-x,u:65534:rwx,m::rwx");
  if (acls) {
    ASSERT_TRUE(setAcl(program / "granted.sh", "u::rw-,g::r--,o::r--,g:65534:rw-,m::rw-"));
    ASSERT_TRUE(setAcl(program / "masked", "u::rwx,g::r-x,o::r-x,u:65534:rwx,m::r-x"));
    ASSERT_TRUE(setAcl(program / "named", "u::rwx,g::r-x,o::r-x,u:1000:rwx,g:1000:rwx,m::rwx"));
  } else {
    ASSERT_TRUE(errno == ENOTSUP || errno == ENOSYS) << std::strerror(errno);
  }
  const std::string dir = program.string() + "/";
  const uid_t reader = 0;
  const gid_t readerGroup = 0;
  const struct {
    std::string Path;
    uid_t Reader;
    gid_t Group;
    bool Found;
  } cases[] = {
      {"tool.sh", reader, readerGroup, true},
      {"planted.sh", reader, readerGroup, false},          // another user's file
      {"link.sh", reader, readerGroup, false},             // a link to it
      {"shared/tool.sh", reader, readerGroup, false},      // held by a folder everyone writes to
      {"shared/mine/tool.sh", reader, readerGroup, true},  // the reader's folder in it stays his
      {"group/tool.sh", reader, readerGroup, false},       // another group may write to the folder
      {"group/tool.sh", 1000, 1000, true},                 // the reader's own group
      {"open/tool.sh", reader, readerGroup, false},
      {"writable.sh", reader, readerGroup, false},
      {"tool.sh", 1000, 1000, true},         // root's own files serve every reader
      {"planted.sh", nobody, nobody, true},  // nobody's own file, for nobody
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Found, FindBesideProgram(dir, c.Path, c.Reader, c.Group).has_value()) << c.Path << " " << c.Reader;
  }
  if (!acls) GTEST_SKIP() << "this file system keeps no access control lists";
  const struct {
    std::string Path;
    uid_t Reader;
    bool Found;
  } listed[] = {
      {"granted/tool.sh", reader, false},  // nobody may write to the folder
      {"granted.sh", reader, false},       // nobody's group may write to the file
      {"masked/tool.sh", reader, true},    // the mask leaves nobody only reading
      {"named/tool.sh", reader, false},    // user 1000 may write, and is not the reader
      {"named/tool.sh", 1000, true},       // the reader's own entries
  };
  for (const auto& c : listed) {
    EXPECT_EQ(c.Found, FindBesideProgram(dir, c.Path, c.Reader, c.Reader).has_value()) << c.Path << " " << c.Reader;
  }
}

TEST(FileKinds, ProgramsAndWaves) {
  EXPECT_TRUE(IsNativeProgram(
      "\x7F"
      "ELF\x02\x01"));
  EXPECT_TRUE(IsNativeProgram("#!/bin/sh\n"));
  EXPECT_FALSE(IsNativeProgram("MZ\x90"));
  EXPECT_FALSE(IsNativeProgram(""));
  EXPECT_TRUE(IsRiffWave(std::string("RIFF\x24\0\0\0WAVEfmt ", 16)));
  EXPECT_FALSE(IsRiffWave(std::string("RIFF\x24\0\0\0AVI ", 12)));
  EXPECT_FALSE(IsRiffWave("RIFF"));
  EXPECT_FALSE(IsRiffWave("ID3\x03"));
}

}  // namespace
}  // namespace tolvane
