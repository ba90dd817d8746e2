/*
 * Checks the way from a request address to the bytes served: decoding it to a path, finding the
 * entry in an archive, expanding template markers in pages, and answering folder addresses with an
 * index page or a new address. An unserved request shows as a null Stream, while a damaged entry
 * keeps its Stream and is told apart by Extraction. Tests of ordinary entries share the archive
 * from Site(); those for folders, Info-ZIP and damage build their own. Folder addresses also go
 * through ResolveStreamedRequest, which must give the same answers.
 */
#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Core/StreamedRequest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "support/TestArchive.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using namespace std::string_literals;

using testing::TTestArchive;

// The s suffix keeps the zero byte and what follows: read as a C string, the value would end after
// its first 8 bytes and lose the marker that shows pictures are not expanded.
const std::string kPicture = "\x89PNG\r\n\x1A\n\x00\xFF<!--template:head.html-->"s;

const TTestArchive& Site() {
  // Built on the first call and then shared, const, by the tests that use it.
  static const TTestArchive archive({
      {"site/index.html", "<p><!--template:head.html--></p>"},
      {"site/head.html", "H"},
      {"site/my page.html", "blank"},
      {"site/other.htm", "<!--template:head.html-->"},
      {"site/img/logo.png", kPicture},
      {"site/caf\xC3\xA9.html", "cafe"},
      {"site/\xE2\x82\xAC\xF0\x9F\x98\x80.html", "euro smile"},
      {"site/\xC3\x83\xC2\xA9x.html", "latin"},  // the name "Ã©x.html", as written
      {"site/sub/page.html", "<!--template:head.html-->"},
      {"site", "a file named like the folder"},
      {"tv-config", "[Tolvane]\r\nAppPassword=secret\r\n"},
  });
  return archive;
}

TEST(RequestResolverTest, RequestPathDecodesTrimsAndCuts) {
  // The cut follows the decoding, so %3F and %23 end the path just as a plain ? or # does. A bad
  // escape empties the whole path. Bytes that don't form valid UTF-8 are taken one by one as
  // character codes: %E2%82 becomes U+00E2 and U+0082, written C3 A2 C2 82, while in %C3%A9%FF the
  // valid pair stays and only FF turns into C3 BF.
  const std::pair<const char*, std::string> cases[] = {
      {"//site/index.html", "site/index.html"},
      {"///site/index.html/", "site/index.html"},
      {"//site/my%20page.html", "site/my page.html"},
      {"//site/my+page.html", "site/my page.html"},
      {"//site/index.html?lang=en#top", "site/index.html"},
      {"//site/index.html#top", "site/index.html"},
      {"//site/index.html%3Fx", "site/index.html"},
      {"//site/index.html%23x", "site/index.html"},
      {"//site/dir/?x", "site/dir/"},  // trimmed before the query is cut
      {"//site/a%zz.html", ""},
      {"//site/a%", ""},
      // Escaped UTF-8 gives its characters; other high bytes stay the character of their code.
      {"//site/caf%C3%A9.html", "site/caf\xC3\xA9.html"},
      {"//site/caf%E9.html", "site/caf\xC3\xA9.html"},
      {"//site/%C3", "site/\xC3\x83"},
      {"//site/%C3%A9%FF", "site/\xC3\xA9\xC3\xBF"},
      {"//site/%E2%82%AC%F0%9F%98%80", "site/\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"//site/%C0%AF", "site/\xC3\x80\xC2\xAF"},             // overlong form
      {"//site/%ED%A0%80", "site/\xC3\xAD\xC2\xA0\xC2\x80"},  // a surrogate
      {"//site/%E2%82", "site/\xC3\xA2\xC2\x82"},             // cut short
      {"//site/%E2%82%AC%E2", "site/\xE2\x82\xAC\xC3\xA2"},
  };
  for (const auto& [request, want] : cases) EXPECT_EQ(want, RequestPath(request)) << request;
}

TEST(RequestResolverTest, ServesEntriesAndPagesExpanded) {
  struct Case {
    const char* Request;
    std::string Path;
    std::optional<std::string> Content;  // nullopt: the request fails
  };
  // Path keeps the spelling of the request, not of the entry, as SITE/INDEX.html shows. "//site/"
  // is trimmed to "site", and the entry of exactly that name wins over site/index.html. For
  // %C3%A9x.html no entry has the UTF-8 name, so the reading byte by byte is found and its name is
  // reported. tv%2Dconfig shows that the refusal works on the decoded name.
  const Case cases[] = {
      {"//site/index.html", "site/index.html", "<p>H</p>"},
      {"///site/index.html", "site/index.html", "<p>H</p>"},
      {"//site/index.html?lang=en#top", "site/index.html", "<p>H</p>"},
      {"//SITE/INDEX.html", "SITE/INDEX.html", "<p>H</p>"},
      {"//site/my%20page.html", "site/my page.html", "blank"},
      {"//site/my+page.html", "site/my page.html", "blank"},
      // Found without regard to case, but the extension test is exact: markers stay.
      {"//site/OTHER.HTM", "site/OTHER.HTM", "<!--template:head.html-->"},
      {"//site/other.htm", "site/other.htm", "H"},
      // Templates come from the root folder, not from the page's folder.
      {"//site/sub/page.html", "site/sub/page.html", "H"},
      // Not a page: byte for byte, markers included.
      {"//site/img/logo.png", "site/img/logo.png", kPicture},
      {"//site/caf%C3%A9.html", "site/caf\xC3\xA9.html", "cafe"},
      {"//site/caf%E9.html", "site/caf\xC3\xA9.html", "cafe"},
      {"//site/%E2%82%AC%F0%9F%98%80.html", "site/\xE2\x82\xAC\xF0\x9F\x98\x80.html", "euro smile"},
      // A name that really holds what the UTF-8 reading would change is still found.
      {"//site/%C3%83%C2%A9x.html", "site/\xC3\x83\xC2\xA9x.html", "latin"},
      {"//site/%C3%A9x.html", "site/\xC3\x83\xC2\xA9x.html", "latin"},
      {"//site/", "site", "a file named like the folder"},
      {"//site/missing.html", "site/missing.html", std::nullopt},
      {"//site/a%zz.html", "", std::nullopt},
      {"", "", std::nullopt},
      {"//", "", std::nullopt},
      // The settings entry is not content: it holds the access password.
      {"//tv-config", "tv-config", std::nullopt},
      {"TV-CONFIG", "TV-CONFIG", std::nullopt},
      {"//tv%2Dconfig?x", "tv-config", std::nullopt},
  };
  for (const Case& c : cases) {
    const TResolvedRequest r = ResolveRequest(Site().Zip(), "site", c.Request);
    EXPECT_EQ(c.Path, r.Path) << c.Request;
    // A missing or refused entry is no read error, so the message stays empty there too.
    EXPECT_EQ("", r.ErrorMessage) << c.Request;
    if (!c.Content) {
      EXPECT_EQ(nullptr, r.Stream) << c.Request;
    } else {
      EXPECT_NE(nullptr, r.Stream) << c.Request;
      if (r.Stream) {
        EXPECT_EQ(*c.Content, r.Stream->View()) << c.Request;
      }
    }
  }
}

// A folder's address serves its index page, as web servers do; without its final slash it is
// answered with the address that has the slash.
TEST(RequestResolverTest, FolderAddressesServeTheirIndexPage) {
  const TTestArchive archive({{"site/index.html", "root"},
                              {"site/head.html", "H"},
                              {"site/guide/index.html", "<p><!--template:head.html--></p>"},
                              {"site/old/index.htm", "old"},
                              {"site/both/index.htm", "htm"},
                              {"site/both/index.html", "html"},
                              {"site/docs/page.html", "page"}});
  const struct {
    const char* Request;
    std::string Path;
    std::optional<std::string> Content;  // nullopt: nothing is served
    // The slash goes in before the query, and the escapes stay as the request wrote them:
    // Gu%69de?q=1#top gives Gu%69de/?q=1#top, though Path is decoded. Without the slash a browser
    // would resolve the page's relative links against the parent folder.
    std::string MovedTo;
  } cases[] = {
      {"//site/guide/", "site/guide/index.html", "<p>H</p>", ""},
      {"//site/guide/?q=a.zip#top", "site/guide/index.html", "<p>H</p>", ""},
      {"//site/old/", "site/old/index.htm", "old", ""},
      {"//site/both/", "site/both/index.html", "html", ""},
      {"//site/", "site/index.html", "root", ""},
      {"//site/guide", "site/guide/index.html", "", "tvp://site/guide/"},
      {"//site/Gu%69de?q=1#top", "site/Guide/index.html", "", "tvp://site/Gu%69de/?q=1#top"},
      {"//site", "site/index.html", "", "tvp://site/"},
      {"//site/docs/", "site/docs", std::nullopt, ""},  // no index page
      {"//site/docs", "site/docs", std::nullopt, ""},
      {"//site/gui%zz/", "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    for (const TResolvedRequest& r :
         {ResolveRequest(archive.Zip(), "site", c.Request), ResolveStreamedRequest(archive.Zip(), "site", c.Request)}) {
      EXPECT_EQ(c.Path, r.Path) << c.Request;
      // Past this check a null Stream means Content is nullopt, so after the continue Content
      // holds a value. A moved address does have a Stream, but an empty one.
      ASSERT_EQ(c.Content.has_value(), r.Stream != nullptr) << c.Request;
      if (!r.Stream) continue;
      EXPECT_EQ(*c.Content, r.Stream->View()) << c.Request;
      EXPECT_EQ(c.MovedTo, r.MovedTo) << c.Request;
    }
  }
}

TEST(RequestResolverTest, EveryRequestExtractsAgain) {
  const TResolvedRequest a = ResolveRequest(Site().Zip(), "site", "//site/index.html");
  const TResolvedRequest b = ResolveRequest(Site().Zip(), "site", "//site/index.html");
  ASSERT_TRUE(a.Stream && b.Stream);
  // Both results are still alive here, so different pointers mean separate streams and not a
  // reused address.
  EXPECT_NE(a.Stream.get(), b.Stream.get());
  EXPECT_EQ(a.Stream->View(), b.Stream->View());
}

TEST(RequestResolverTest, ReadErrorMessageNamesPathAndError) {
  EXPECT_EQ("File \"site/a.html\" can't be read. Error message: Out of memory.",
            FormatReadError("site/a.html", "Out of memory"));
}

TEST(RequestResolverTest, ServesAnArchiveMadeByInfoZip) {
  testing::TempDir dir;
  testing::WriteFile(dir / "site/index.html", "<h1><!--template:parts/head.html--></h1>");
  // The lone E9 byte is not valid UTF-8; it must reach the page unchanged when the template is put
  // in.
  testing::WriteFile(dir / "site/parts/head.html", "Title \xE9");
  testing::WriteFile(dir / "site/style.css", "h1 { color: red }");
  // zip runs in the parent of site so that entry names begin with "site/". -P encrypts the
  // entries, so this also covers decrypting what another program wrote.
  const testing::RunResult r =
      testing::Run("cd " + testing::ShellQuote(dir.Path().string()) + " && zip -q -r -P " +
                   testing::ShellQuote(build::kArchivePassword) + " out.zip site");
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  const TTestArchive archive(testing::ReadFile(dir / "out.zip"));

  TResolvedRequest page = ResolveRequest(archive.Zip(), "site", "//site/index.html");
  ASSERT_TRUE(page.Stream);
  EXPECT_EQ("<h1>Title \xE9</h1>", page.Stream->View());
  EXPECT_EQ(TExtractResult::Ok, page.Extraction);
  TResolvedRequest css = ResolveRequest(archive.Zip(), "site", "//site/style.css?v=2");
  ASSERT_TRUE(css.Stream);
  EXPECT_EQ("h1 { color: red }", css.Stream->View());
  EXPECT_TRUE(css.Whole());
}

// A damaged entry is still served as far as it reads, but the result says it is not whole, so
// that nothing hands it on as the file.
TEST(RequestResolverTest, SaysWhenAnEntryIsDamaged) {
  testing::TempDir dir;
  testing::WriteFile(dir / "site/index.html", "<p>page text</p>");
  testing::WriteFile(dir / "site/tool.bin", "program bytes");
  // -0 stores the bytes uncompressed, and no password is set, so the texts can be found in the
  // archive and changed in place.
  const testing::RunResult r = testing::Run("cd " + testing::ShellQuote(dir.Path().string()) + " && zip -q -0 -r out.zip site");
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  std::string bytes = testing::ReadFile(dir / "out.zip");
  for (const char* text : {"page text", "program bytes"}) {
    const std::size_t at = bytes.find(text);
    ASSERT_NE(at, std::string::npos);
    // One byte is replaced by one byte, so sizes and offsets still hold and only the recorded CRC
    // no longer fits. File names contain neither text, so the match lies in the entry's data.
    bytes[at] = 'X';
  }
  const TTestArchive archive(bytes);
  const TResolvedRequest page = ResolveRequest(archive.Zip(), "site", "//site/index.html");
  ASSERT_TRUE(page.Stream);
  EXPECT_EQ("<p>Xage text</p>", page.Stream->View());
  EXPECT_EQ(TExtractResult::CrcMismatch, page.Extraction);
  // Extraction alone reports the damage: the stream is there and the message is empty, so a caller
  // that needs the exact file must check Whole().
  EXPECT_EQ("", page.ErrorMessage);
  const TResolvedRequest tool = ResolveRequest(archive.Zip(), "site", "//site/tool.bin");
  EXPECT_FALSE(tool.Whole());
  // Absent keeps a name that isn't in the archive apart from an entry that reads badly.
  const TResolvedRequest missing = ResolveRequest(archive.Zip(), "site", "//site/none.bin");
  EXPECT_EQ(TExtractResult::Absent, missing.Extraction);
}

}  // namespace
}  // namespace tolvane
