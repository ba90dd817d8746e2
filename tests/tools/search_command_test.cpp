// "tolvane-pack search", and the index that pack carries: what it finds, how it answers, and
// that the index is sealed with a protected publication and never served to pages.
#include <gtest/gtest.h>

#include <string>

#include "BuildConfig.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

using testing::RunResult;
using testing::ShellQuote;

class SearchCommandTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir = new testing::TempDir;
    const auto page = [](const std::string& name, const std::string& html) {
      testing::WriteFile(*Dir / "site" / name, "<meta charset=utf-8>" + html);
    };
    page("index.html", "<title>Start</title><p>Welcome. <!--template:parts/foot.html--></p>");
    page("bikes.html",
         "<title>Bicycles &amp; more</title><p>Wir verkaufen Fahrr\xC3\xA4"
         "der.</p>");
    page("parts/foot.html", "<footer>footword</footer>");
    for (const char* extra : {"", " --no-search", " --protect --set AppPassword=pw"}) {
      const std::string name = extra[0] == 0 ? "pub" : extra[3] == 'n' ? "plain"
                                                                       : "sealed";
      const RunResult r = Tool("pack " + Q(*Dir / "site") + " -o " + Q(*Dir / name) + " --runtime /bin/true" + extra);
      ASSERT_EQ(0, r.ExitCode) << extra << ": " << r.Err;
    }
  }
  static void TearDownTestSuite() { delete Dir; }

  static std::string Q(const std::filesystem::path& p) { return ShellQuote(p.string()); }
  static RunResult Tool(const std::string& args) {
    return testing::Run(ShellQuote(testing::PackerPath().string()) + " " + args + " </dev/null");
  }
  static RunResult Search(const std::string& target, const std::string& args) {
    return Tool("search " + Q(*Dir / target) + " " + args);
  }
  static inline testing::TempDir* Dir = nullptr;
};

TEST_F(SearchCommandTest, ListsPagesBestFirstAndExitsByWhatItFound) {
  // A publication with its index, one without (made in memory), and the site folder itself.
  for (const char* target : {"pub", "plain", "site"}) {
    RunResult r = Search(target, "fahrrader");
    EXPECT_EQ(0, r.ExitCode) << target << ": " << r.Err;
    EXPECT_EQ("site/bikes.html\tBicycles & more\n", r.Out) << target;
    // A template is part of the page that includes it.
    r = Search(target, "footword");
    EXPECT_EQ("site/index.html\tStart\n", r.Out) << target;
    r = Search(target, "nowhere to be found");
    EXPECT_EQ(1, r.ExitCode) << target;
    EXPECT_EQ("", r.Out) << target;
  }
  const RunResult both = Search("pub", "w --limit 1");  // welcome, wir: two pages, one shown
  EXPECT_EQ(0, both.ExitCode);
  EXPECT_EQ(1, std::count(both.Out.begin(), both.Out.end(), '\n')) << both.Out;
}

TEST_F(SearchCommandTest, JsonCarriesASnippetWithTheWordsMarked) {
  const RunResult r = Search("pub",
                             "Fahrr\xC3\xA4"
                             "der --json");
  EXPECT_EQ(0, r.ExitCode) << r.Err;
  EXPECT_EQ(
      "{\"name\":\"site/bikes.html\",\"title\":\"Bicycles & more\","
      "\"snippet\":\"Wir verkaufen <mark>Fahrr\xC3\xA4"
      "der</mark>.\"}\n",
      r.Out);
}

TEST_F(SearchCommandTest, ErrorsExitWithTwo) {
  const std::string cases[] = {
      "search " + Q(*Dir / "missing") + " word",
      "search " + Q(*Dir / "pub"),
      "search " + Q(*Dir / "pub") + " word --limit 0",
      "search " + Q(*Dir / "pub") + " word --limit many",
      // Protected: without its password there is nothing to search.
      "search " + Q(*Dir / "sealed") + " fahrrader",
      "search " + Q(*Dir / "sealed") + " fahrrader --password wrong",
  };
  for (const std::string& args : cases) {
    const RunResult r = Tool(args);
    EXPECT_EQ(2, r.ExitCode) << args;
    EXPECT_EQ("", r.Out) << args;
    EXPECT_NE("", r.Err) << args;
  }
  const RunResult opened = Search("sealed", "fahrrader --password pw");
  EXPECT_EQ("site/bikes.html\tBicycles & more\n", opened.Out) << opened.Err;
}

TEST_F(SearchCommandTest, TheIndexIsAnEntryNoPageReaches) {
  EXPECT_NE(std::string::npos, Tool("list " + Q(*Dir / "pub")).Out.find("\ttv-search-index\n"));
  EXPECT_EQ(std::string::npos, Tool("list " + Q(*Dir / "plain")).Out.find("tv-search-index"));
  for (const char* url : {"tvp://tv-search-index", "tvp:///TV-Search-Index", "tvp://tv-search-index?x#y"}) {
    const RunResult r = Tool("get " + Q(*Dir / "pub") + " " + ShellQuote(url));
    EXPECT_NE(0, r.ExitCode) << url;
    EXPECT_EQ("", r.Out) << url;
  }
  // What the archive password alone opens: the index of a plain publication (a database), and
  // only sealed bytes for a protected one.
  const auto raw = [&](const char* pub) {
    return testing::Run("unzip -p -P " + ShellQuote(build::kArchivePassword) + " " + Q(*Dir / pub) +
                        " tv-search-index 2>/dev/null")
        .Out;
  };
  EXPECT_EQ(0u, raw("pub").rfind("SQLite format 3", 0));
  const std::string sealed = raw("sealed");
  EXPECT_EQ(0u, sealed.rfind("TVNSEAL1", 0));
  EXPECT_EQ(std::string::npos, sealed.find("Bicycles"));
  // The packer's own check does not take the index for an unreachable name.
  EXPECT_EQ(0, Tool("check " + Q(*Dir / "pub")).ExitCode);
}

}  // namespace
}  // namespace tolvane
