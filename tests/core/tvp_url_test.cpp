/*
 * Turns archive paths into tvp URLs and checks that resolving such a URL leads back to the same
 * entry, even when the root folder's name has characters that a URL host cannot hold. TvpUrl
 * escapes a bare path, while TvpPageUrl first separates the query and fragment from the page's
 * path. The tests build their own data and share only the list of root names.
 */
#include "Runtime/Core/TvpUrl.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "Runtime/Core/RequestResolver.h"
#include "support/TestArchive.h"

namespace tolvane {
namespace {

using testing::TTestArchive;

// Root folder names that cannot stand as they are in a URL's host, and some that can.
const char* const kRoots[] = {
    "site",
    "my site",
    "caf\xC3\xA9 \xE2\x82\xAC",
    "#",
    "[x]",
    "a^b",
    "a|b",
    "a@b",
    "100%",
    "c++",
    "a?b",
    "a:b",
    "back\\slash",
    "tab\there",
    "~ok-(1)",
};

TEST(TvpUrlTest, EveryRootFolderReachesItsEntries) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const char* root : kRoots) {
    entries.emplace_back(std::string(root) + "/index.html", std::string("index of ") + root);
    // The blank and the "#" put the same demand on the file name: an unescaped "#" would end the
    // path there.
    entries.emplace_back(std::string(root) + "/img/a b#1.png", std::string("picture of ") + root);
  }
  const TTestArchive archive(entries);
  for (const auto& [path, content] : entries) {
    const std::string url = TvpUrl(path);
    ASSERT_TRUE(url.starts_with("tvp://")) << url;
    // The request text is everything after "tvp:".
    const TResolvedRequest r = ResolveRequest(archive.Zip(), "", url.substr(4));
    ASSERT_TRUE(r.Stream) << path << " -> " << url;
    EXPECT_EQ(content, r.Stream->View()) << url;
    EXPECT_EQ(path, r.Path) << url;
  }
}

// Slashes stay and other special characters are escaped byte by byte in UTF-8, so é takes two
// escapes. An empty path gives the bare scheme, and a leading slash leaves the host empty.
TEST(TvpUrlTest, PlainPathsStayAsWritten) {
  const std::pair<std::string, std::string> cases[] = {
      {"site/index.html", "tvp://site/index.html"},
      {"", "tvp://"},
      {"/site/index.html", "tvp:///site/index.html"},
      {"my site/index.html", "tvp://my%20site/index.html"},
      {"#/a.html", "tvp://%23/a.html"},
      {"caf\xC3\xA9/a.html", "tvp://caf%C3%A9/a.html"},
      {"c++/100%.html", "tvp://c%2B%2B/100%25.html"},
  };
  for (const auto& [path, url] : cases) EXPECT_EQ(url, TvpUrl(path)) << path;
}

// A "?" or "#" counts as a separator only after the first slash, and what follows it is copied
// without escaping, as the blank in "part 2" shows.
TEST(TvpUrlTest, PageUrlKeepsItsQueryAndFragment) {
  const std::pair<std::string, std::string> cases[] = {
      {"site/index.html", "tvp://site/index.html"},
      {"site/index.html?lang=en#top", "tvp://site/index.html?lang=en#top"},
      {"my site/a b.html#part 2", "tvp://my%20site/a%20b.html#part 2"},
      {"#/index.html", "tvp://%23/index.html"},  // the folder's "#" is a name, not a fragment
      {"", "tvp://"},
  };
  for (const auto& [page, url] : cases) EXPECT_EQ(url, TvpPageUrl(page)) << page;
  EXPECT_EQ("#/index.html", PagePath("#/index.html?x#y"));
  EXPECT_EQ("index.html?x", PagePath("index.html?x"));  // no folder: all of it is the name
}

// Letters outside ASCII count as plain here although TvpUrl escapes them. A slash does not, since
// it would end the host.
TEST(TvpUrlTest, PlainHostNames) {
  for (const char* name : {"site", "My_Site-2.0", "caf\xC3\xA9", "~ok-(1)", ""}) {
    EXPECT_TRUE(IsPlainTvpHost(name)) << name;
  }
  for (const char* name : {"my site", "#", "[x]", "a^b", "a|b", "a@b", "100%", "c++", "a?b", "a:b", "a/b"}) {
    EXPECT_FALSE(IsPlainTvpHost(name)) << name;
  }
}

}  // namespace
}  // namespace tolvane
