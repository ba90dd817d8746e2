// The publication's search: page text as a reader sees it, the index made from a store, and
// what queries find, from a real site folder read through the runtime's folder store.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "Runtime/Core/FolderStore.h"
#include "Runtime/Core/PageText.h"
#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Core/SearchIndex.h"
#include "Runtime/Core/SearchSpelling.h"
#include "Runtime/Core/SearchIndexBuild.h"
#include "Runtime/Core/SearchIndexWriter.h"
#include "Runtime/Core/SearchSnippet.h"
#include "Runtime/Core/SearchWords.h"
#include "Runtime/Core/SqliteHandle.h"
#include "support/TestArchive.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

TEST(PageTextTest, KeepsWhatAReaderReads) {
  const TPageText text = ExtractPageText(
      "<html><head><title> The  Title </title><style>p{color:red}</style><script>var hidden1;</script></head>"
      "<body><h1>Main heading</h1><p>first<br>second</p><template><p>templated</p></template>"
      "<div hidden><p>concealed</p></div><img alt='picture words'><h3>Sub <b>head</b></h3>"
      "<script>var hidden2;</script><p>last &amp; final</p></body></html>");
  EXPECT_EQ("The Title", text.Title);
  EXPECT_EQ("Main heading\nSub head", text.Headings);
  EXPECT_EQ("first\nsecond\npicture words\nlast & final", text.Body);
  EXPECT_EQ(TPageText{}.Body, ExtractPageText("").Body);
  // An empty element that hides itself hides nothing after it.
  EXPECT_EQ("one two\nthree", ExtractPageText("<p>one <input hidden>two<p>three").Body);
}

// A page's encoding as the reference check reads it: UTF-8 throughout is UTF-8 even when the
// page declares nothing; other text by what the page declares.
TEST(PageTextTest, ReadsThePageInItsEncoding) {
  EXPECT_EQ("Fahrr\u00e4der", ExtractPageText("<p>Fahrr\u00e4der").Body);
  const std::string latin1 = std::string("<meta charset=iso-8859-1><p>Fahrr") + '\xe4' + "der";
  EXPECT_EQ("Fahrr\u00e4der", ExtractPageText(latin1).Body);
}

TEST(PageTextTest, SplitsScriptsWrittenWithoutSpaces) {
  const TScriptSplit split = SplitSpaceless("Tokyo \xE6\x9D\xB1\xE4\xBA\xAC (capital) \xE0\xB8\x81\xE0\xB8\xB2");
  EXPECT_EQ("Tokyo   (capital)  ", split.Words);
  EXPECT_EQ("\xE6\x9D\xB1\xE4\xBA\xAC\n\xE0\xB8\x81\xE0\xB8\xB2", split.Spaceless);
}

TEST(SearchQueryTest, TextNeverBecomesSyntax) {
  const std::pair<std::string, std::string> cases[] = {
      {"json dumps", "\"json\" \"dumps\"*"},
      {"json dumps ", "\"json\" \"dumps\""},
      {"os.path", "\"os.path\"*"},
      {"a\"b OR NEAR(c", "\"a\"\"b\" \"OR\" \"NEAR(c\"*"},
      {"- * ( ", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(want, TSearchQuery::Parse(text).WordMatch()) << text;
  // Only a start of one or two characters is handed over, and a group is joined with AND.
  const auto group = [](std::string_view chunk) -> std::optional<std::string> { return "(" + std::string(chunk) + "x)"; };
  EXPECT_EQ("\"json\" AND (dx)", TSearchQuery::Parse("json d").WordMatch(false, group));
  EXPECT_EQ("\"json\" \"dum\"*", TSearchQuery::Parse("json dum").WordMatch(false, group));
  EXPECT_EQ("(jx) AND (dx)", TSearchQuery::Parse("j d").WordMatch(true, group));
  EXPECT_EQ("\"js\" \"d\"", TSearchQuery::Parse("js d", false).WordMatch(false, group));
  const TSearchQuery mixed = TSearchQuery::Parse("Tokyo\xE6\x9D\xB1\xE4\xBA\xAC");
  EXPECT_EQ("\"Tokyo\"", mixed.WordMatch());
  EXPECT_EQ(std::vector<std::string>{"\xE6\x9D\xB1\xE4\xBA\xAC"}, mixed.Spaceless);
}

// Words split on the parsing threads are the words, and places, SQLite's tokenizer gives itself.
TEST(SearchWordsTest, SplitWordsGiveTheTokenizersOwnWordsAndPlaces) {
  const std::string texts[] = {
      "Fahrr\xC3\xA4"
      "der und Zubeh\xC3\xB6r, STRASSE stra\xC3\x9F"
      "e",
      "os.path.join(a, b) -- f-string 3.11 x=1+2 \"quoted\" it's",
      "line one\nline  two\n\n  indented\tthird",
      "e\xCC\x81t\xC3\xA9 \xEF\xAC\x81nal \xE2\x84\xAB caf\xC3\xA9 na\xC3\xAFve \xCE\xA3\xCE\xBF\xCF\x86\xCE\xAF\xCE\xB1",
      "\xF0\x9F\x98\x80 emoji \xE2\x80\x8Bzero\xE2\x80\x8Bwidth \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7",
      std::string(3000, 'a') + " " + std::string("\xFF\xFE broken \xC3"),
      "",
  };
  const auto places = [](const std::string& text, bool split) {
    sqlite::TDatabase db = sqlite::OpenMemory();
    if (split) TakeSplitWords(db.get());
    sqlite::Exec(db.get(), (std::string("CREATE VIRTUAL TABLE t ") + kWordTable + ", content='');"
                                                                                  "CREATE VIRTUAL TABLE temp.v USING fts5vocab(main, t, instance);")
                               .c_str());
    sqlite::TStatement add = sqlite::Prepare(db.get(), "INSERT INTO t(rowid, body) VALUES(1, ?1)");
    sqlite::BindText(add.get(), 1, split ? SplitWords(text) : text);
    sqlite::Step(add.get());
    std::vector<std::string> out;
    sqlite::TStatement read = sqlite::Prepare(db.get(), "SELECT term, offset FROM temp.v ORDER BY offset, term");
    while (sqlite::Step(read.get())) out.push_back(sqlite::ColumnText(read.get(), 0) + "@" + sqlite::ColumnText(read.get(), 1));
    return out;
  };
  for (const std::string& text : texts) EXPECT_EQ(places(text, false), places(text, true)) << text;
  EXPECT_EQ("fahrrader und zubehor\nline", SplitWords("Fahrr\xC3\xA4"
                                                      "der und  Zubeh\xC3\xB6r!\nLINE"));
}

class SearchIndexTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir = new testing::TempDir;
    const auto page = [](const std::string& name, const std::string& html) {
      testing::WriteFile(*Dir / name, "<meta charset=utf-8>" + html);
    };
    page("bikes.html",
         "<title>Bicycles</title><p>Wir verkaufen Fahrr\xC3\xA4"
         "der und Zubeh\xC3\xB6r.</p>");
    page("plain.html", "<title>Plain</title><p>the word fahrrader written without its accent</p>");
    page("japan.html",
         "<title>Japan</title><p>\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\xA4\x9C\xE7\xB4\xA2"
         "\xE3\x81\xAF\xE9\x9B\xA3\xE3\x81\x97\xE3\x81\x84 with some English</p>");
    // The word in a title ranks above the same word in the text of a longer page.
    page("guide/tuples.html", "<title>Tuples</title><p>Sequences that cannot change.</p>");
    page("guide/lists.html",
         "<title>Lists</title><p>Lists are like tuples, but lists change; tuples do not. "
         "More about lists and their methods.</p>");
    page("hidden.html", "<title>Quiet</title><script>secretword</script><p hidden>secretword</p><p>visible</p>");
    page("uses.html", "<title>Uses</title><body><!--template:parts/menu.html--><p>page body</p></body>");
    page("parts/menu.html", "<div>menuword</div><nav>navword</nav><div role=navigation>navword</div>");
    page("notes.txt", "fahrrader in a file that is not a page");
    ASSERT_TRUE(Store.Open(Dir->Path().string(), "site").IsOk());
    TSearchIndex::TOpened opened = TSearchIndex::Open(BuildSearchIndex(Store, EntriesOf(Store), "site"));
    ASSERT_TRUE(opened.Status.IsOk()) << opened.Status.Message();
    Index = opened.Index.release();
  }
  static void TearDownTestSuite() {
    delete Index;
    delete Dir;
  }
  static std::vector<std::string> Found(const std::string& query, bool typing = false) {
    const TSearchResults results = Index->Search(query, 10, typing);
    EXPECT_TRUE(results.Status.IsOk()) << query << ": " << results.Status.Message();
    std::vector<std::string> names;
    for (const TSearchHit& hit : results.Hits) names.push_back(hit.Name);
    return names;
  }
  static inline testing::TempDir* Dir = nullptr;
  static inline TFolderStore Store;
  static inline TSearchIndex* Index = nullptr;
};

TEST_F(SearchIndexTest, FindsPagesAsReadersTypeThem) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      // Accents need not be typed, and may be.
      {"fahrrader", {"site/bikes.html", "site/plain.html"}},
      {"Fahrr\xC3\xA4"
       "der",
       {"site/bikes.html", "site/plain.html"}},
      {"ZUBEHOR", {"site/bikes.html"}},
      {"verkaufen fahrrader", {"site/bikes.html"}},
      // Words inside Japanese running text, shorter and longer than three characters.
      {"\xE6\xA4\x9C\xE7\xB4\xA2", {"site/japan.html"}},
      {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", {"site/japan.html"}},
      {"\xE6\xA4\x9C\xE7\xB4\xA2 english", {"site/japan.html"}},
      {"\xE6\xA4\x9C\xE7\xB4\xA2 bicycles", {}},
      {"tuples", {"site/guide/tuples.html", "site/guide/lists.html"}},
      // What a reader never sees is not found; a template is found in the page that shows it.
      {"secretword", {}},
      {"menuword", {"site/uses.html"}},
      // Navigation repeats on every page: it would make every page match its words.
      {"navword", {}},
      {"the", {"site/plain.html"}},
      {"nothing-like-this", {}},
      {"\"", {}},
      {"a\" OR NEAR(b", {}},
  };
  for (const auto& [query, want] : cases) EXPECT_EQ(want, Found(query)) << query;
}

TEST_F(SearchIndexTest, TemplatesLearntLateGiveTheSameIndex) {
  // Pages are added before the templates are known; a template among them makes the index again.
  TSearchBuildOptions late;
  late.LateTemplates = true;
  TSearchIndex::TOpened opened = TSearchIndex::Open(BuildSearchIndex(Store, EntriesOf(Store), "site", late));
  ASSERT_TRUE(opened.Status.IsOk()) << opened.Status.Message();
  for (const char* query : {"menuword", "navword", "fahrrader", "tuples", "the"}) {
    std::vector<std::string> names;
    for (const TSearchHit& hit : opened.Index->Search(query, 10, false).Hits) names.push_back(hit.Name);
    EXPECT_EQ(Found(query), names) << query;
  }
}

TEST_F(SearchIndexTest, PrefixesMatchWhileTyping) {
  EXPECT_EQ(std::vector<std::string>({"site/bikes.html", "site/plain.html"}), Found("fahr", true));
  EXPECT_EQ(std::vector<std::string>({"site/bikes.html"}), Found("verkaufen fah", true));
  // One or two letters stand for the words they start that most pages hold.
  EXPECT_EQ(std::vector<std::string>({"site/bikes.html"}), Found("verkaufen f", true));
  EXPECT_EQ(std::vector<std::string>({"site/bikes.html"}), Found("verkaufen FA", true));
  // A finished word matches as a start only when nothing holds it whole.
  EXPECT_EQ(std::vector<std::string>({"site/bikes.html"}), Found("zubeh"));
  EXPECT_EQ(std::vector<std::string>({"site/guide/lists.html"}), Found("lists"));
  EXPECT_EQ(std::vector<std::string>({"site/guide/lists.html"}), Found("list", true));
}

TEST(SearchSpellingTest, CountsEditsUpToTheLimit) {
  const std::tuple<std::string, std::string, int, int> cases[] = {
      {"itertols", "itertools", 2, 1},
      {"argprase", "argparse", 2, 1},
      {"ca", "ac", 1, 1},
      {"same", "same", 1, 0},
      {"kitten", "sitting", 3, 3},
      {"kitten", "sitting", 2, 3},
      {"a", "abcdef", 2, 3},
      {"", "ab", 2, 2},
  };
  for (const auto& [a, b, limit, want] : cases) EXPECT_EQ(want, EditDistance(a, b, limit)) << a << " " << b;
}

TEST_F(SearchIndexTest, AMisspeltWordIsSearchedAsTheNearestIndexedOne) {
  const std::tuple<std::string, bool, std::string, std::vector<std::string>> cases[] = {
      {"tupels", false, "tuples", {"site/guide/tuples.html", "site/guide/lists.html"}},
      {"tupels", true, "tuples", {"site/guide/tuples.html", "site/guide/lists.html"}},
      {"Fahrader", false, "fahrrader", {"site/bikes.html", "site/plain.html"}},
      {"sequences tuplse", false, "sequences tuples", {"site/guide/tuples.html"}},
      // Words as typed come first; a respelling that finds nothing is not offered.
      {"tuples", false, "", {"site/guide/tuples.html", "site/guide/lists.html"}},
      {"verkaufen tupels", false, "", {}},
      // Too far, a first letter wrong, too short to guess.
      {"tuqlez", false, "", {}},
      {"uples", false, "", {}},
      {"tupx", false, "", {}},
  };
  for (const auto& [query, typing, respelt, want] : cases) {
    const TSearchResults results = Index->Search(query, 10, typing);
    EXPECT_EQ(respelt, results.Respelt) << query;
    std::vector<std::string> names;
    for (const TSearchHit& hit : results.Hits) names.push_back(hit.Name);
    EXPECT_EQ(want, names) << query << " as " << results.Respelt;
  }
}

TEST_F(SearchIndexTest, SnippetsMarkTheWordsFound) {
  TSnippetMaker maker;
  const auto snippet = [&](const std::string& query, const std::string& name) {
    const TSearchResults results = Index->Search(query, 10, true);
    return maker.Make(ServedPageText(Store, "site", name), results).Html();
  };
  EXPECT_EQ(
      "Wir verkaufen <mark>Fahrr\xC3\xA4"
      "der</mark> und Zubeh\xC3\xB6r.",
      snippet("fahrrader", "site/bikes.html"));
  EXPECT_EQ(
      "Wir verkaufen <mark>Fahrr\xC3\xA4"
      "der</mark> und Zubeh\xC3\xB6r.",
      snippet("fahr", "site/bikes.html"));
  EXPECT_EQ(
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE<mark>\xE6\xA4\x9C\xE7\xB4\xA2</mark>"
      "\xE3\x81\xAF\xE9\x9B\xA3\xE3\x81\x97\xE3\x81\x84 with some English",
      snippet("\xE6\xA4\x9C\xE7\xB4\xA2", "site/japan.html"));
  // Found by its title alone: the text's start, escaped for HTML.
  EXPECT_EQ("Sequences that cannot change.", snippet("tuples", "site/guide/tuples.html").substr(0, 29));
}

// A footer on every page neither makes every page match its words nor drowns the page about them.
TEST(SearchIndexBuildTest, TextRepeatedOnManyPagesIsLeftOutOfLaterOnes) {
  testing::TempDir site;
  for (int p = 0; p < 30; ++p) {
    testing::WriteFile(site / ("p" + std::to_string(10 + p) + ".html"),
                       "<title>Page</title><p>unique" + std::to_string(p) +
                           " text</p><div class=footer>Copyright notice of the whole site.</div>");
  }
  testing::WriteFile(site / "z-license.html", "<title>License</title><p>The copyright of this site, in full.</p>");
  TFolderStore store;
  ASSERT_TRUE(store.Open(site.Path().string(), "site").IsOk());
  TSearchIndex::TOpened opened = TSearchIndex::Open(BuildSearchIndex(store, EntriesOf(store), "site"));
  ASSERT_TRUE(opened.Status.IsOk());
  const TSearchResults copyright = opened.Index->Search("copyright", 50, false);
  ASSERT_FALSE(copyright.Hits.empty());
  EXPECT_EQ("site/z-license.html", copyright.Hits[0].Name);
  EXPECT_LT(copyright.Hits.size(), 15u);
  for (int p = 0; p < 30; p += 29) {
    const TSearchResults own = opened.Index->Search("unique" + std::to_string(p) + " text", 50, false);
    ASSERT_EQ(1u, own.Hits.size()) << p;
    EXPECT_EQ("site/p" + std::to_string(10 + p) + ".html", own.Hits[0].Name);
  }
}

// A long reference page that names the words in a heading is what a reader looks for, not the
// short pages that mention them in passing; a heading holding the words side by side beats one
// page holding them apart.
TEST(SearchIndexRankingTest, HeadingsNamingTheQueryOutrankShortPagesThatMentionIt) {
  testing::TempDir site;
  std::string filler;
  for (int w = 0; w < 3000; ++w) filler += " word" + std::to_string(w % 700);
  const auto page = [&](const std::string& name, const std::string& html) { testing::WriteFile(site / name, html); };
  page("reference.html",
       "<title>Built-in Types</title><h2>Mapping Types: dict</h2><p>" + filler + " a dict maps keys.</p>" +
           "<h2>String Methods</h2><p>" + filler + " strings have methods.</p>");
  page("howto.html", "<title>Howto</title><h2>Counting</h2><p>Count words with a dict; the dict holds counts.</p>");
  page("faq.html", "<title>FAQ</title><h2>Answers</h2><p>Why is my dict slow? A dict of lists.</p>");
  page("apart.html",
       "<title>Text</title><h2>String basics</h2><p>A string has methods.</p><h2>Methods of numbers</h2><p>Also methods.</p>");
  for (int p = 0; p < 12; ++p) page("other" + std::to_string(p) + ".html", "<title>Other</title><h2>Part</h2><p>Nothing here " + std::to_string(p) + ".</p>");
  TFolderStore store;
  ASSERT_TRUE(store.Open(site.Path().string(), "site").IsOk());
  TSearchIndex::TOpened opened = TSearchIndex::Open(BuildSearchIndex(store, EntriesOf(store), "site"));
  ASSERT_TRUE(opened.Status.IsOk());
  for (const char* query : {"dict", "string methods"}) {
    // The window (the last word a prefix) and `tolvane-pack search` (words whole) agree.
    for (const bool typing : {false, true}) {
      const TSearchResults results = opened.Index->Search(query, 10, typing);
      ASSERT_GE(results.Hits.size(), 2u) << query;
      EXPECT_EQ("site/reference.html", results.Hits[0].Name) << query << " typing " << typing;
    }
  }
}

TEST(SearchIndexOpenTest, NamesItsEntriesAsTheLookupComparesNames) {
  const std::pair<const char*, bool> cases[] = {
      {"tv-search-index", true},
      {"TV-Search-Index-12", true},
      {"tv-search-index-0", true},
      {"tv-search-index-", false},
      {"tv-search-index-1a", false},
      {"tv-search-indexes", false},
      {"site/tv-search-index", false},
      {"tv-search-inde", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(want, IsSearchIndexEntry(name)) << name;
  EXPECT_EQ("tv-search-index-2", SearchIndexEntryName(2));
  EXPECT_TRUE(IsPrivateEntry("TV-SEARCH-INDEX-3"));
}

// An index carried in chunks, as pack writes it, read from a store that holds the chunk entries.
TEST(SearchIndexOpenTest, ReadsOnlyTheChunksAQueryNeedsAndFailsCleanlyOnABrokenOne) {
  testing::TempDir site;
  for (int p = 0; p < 120; ++p) {
    std::string body;
    for (int w = 0; w < 400; ++w) body += " w" + std::to_string(p * 1000 + w);
    testing::WriteFile(site / ("p" + std::to_string(p) + ".html"), "<title>Page " + std::to_string(p) + "</title><p>" + body);
  }
  TFolderStore pages;
  ASSERT_TRUE(pages.Open(site.Path().string(), "site").IsOk());
  const std::string bytes = BuildSearchIndex(pages, EntriesOf(pages), "site");
  ASSERT_GT(bytes.size(), 4 * kSearchIndexChunk);
  const auto archive = [&](std::size_t cut, bool drop) {
    testing::TTestArchive::TEntries entries;
    for (std::size_t at = 0; at < bytes.size(); at += kSearchIndexChunk) {
      const int chunk = static_cast<int>(entries.size()) + (drop && at > kSearchIndexChunk ? 1 : 0);
      if (drop && chunk == 1) continue;
      entries.emplace_back(SearchIndexEntryName(chunk), bytes.substr(at, chunk == 1 ? cut : kSearchIndexChunk));
    }
    return std::make_unique<testing::TTestArchive>(entries);
  };
  const int chunks = static_cast<int>((bytes.size() + kSearchIndexChunk - 1) / kSearchIndexChunk);
  {
    const auto whole = archive(kSearchIndexChunk, false);
    TSearchIndex::TOpened opened = TSearchIndex::OpenCarried(whole->Zip());
    ASSERT_TRUE(opened.Status.IsOk()) << opened.Status.Message();
    EXPECT_EQ(120, opened.Index->Pages());
    const TSearchResults results = opened.Index->Search("w57123", 10, false);
    ASSERT_EQ(1u, results.Hits.size());
    EXPECT_EQ("site/p57.html", results.Hits[0].Name);
    EXPECT_LT(opened.Index->ChunksRead(), chunks);
  }
  // A chunk cut short, or one missing: a clear failure, never a crash or a wrong answer.
  for (const bool drop : {false, true}) {
    const auto broken = archive(100, drop);
    TSearchIndex::TOpened opened = TSearchIndex::OpenCarried(broken->Zip());
    if (!opened.Status.IsOk()) continue;
    for (int p = 0; p < 120; p += 7) {
      const TSearchResults results = opened.Index->Search("w" + std::to_string(p * 1000 + 5), 10, false);
      EXPECT_TRUE(!results.Status.IsOk() ||
                  (results.Hits.size() == 1 && results.Hits[0].Name == "site/p" + std::to_string(p) + ".html"))
          << drop << " " << p;
    }
  }
  TFolderStore none;
  ASSERT_TRUE(none.Open(site.Path().string(), "site").IsOk());
  EXPECT_FALSE(TSearchIndex::OpenCarried(none).Status.IsOk());
}

TEST(SearchIndexOpenTest, RefusesWhatIsNotAnIndex) {
  for (const std::string& bytes : {std::string(), std::string("not a database at all"), std::string(8192, 'x')}) {
    const TSearchIndex::TOpened opened = TSearchIndex::Open(bytes);
    EXPECT_FALSE(opened.Status.IsOk()) << bytes.size();
    EXPECT_EQ(nullptr, opened.Index);
  }
}

}  // namespace
}  // namespace tolvane
