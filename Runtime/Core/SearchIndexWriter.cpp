#include "Runtime/Core/SearchIndexWriter.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "Runtime/Core/SearchSpelling.h"
#include "Runtime/Core/SearchWords.h"
#include "Shared/Core/Utf.h"

namespace tolvane {
namespace {

// A word start of one or two letters being typed stands for the words it starts that most pages
// hold: matching every word it starts reads a large part of the index for each key pressed.
void AddShortStarts(sqlite3* db) {
  CreateVocabularyTable(db);
  // Per start, the words of the most pages (the earlier word among equals), best first.
  struct TWord {
    int Pages;
    sqlite3_int64 Times;
    std::string Term;
  };
  // The terms come sorted, so the words of each start come together: one start of each length
  // is open at a time.
  std::vector<std::pair<std::string, std::vector<TWord>>> starts;
  std::pair<std::string, std::vector<TWord>> open[2];
  const auto close = [&](std::pair<std::string, std::vector<TWord>>& start) {
    if (!start.second.empty()) starts.push_back(std::move(start));
    start = {};
  };
  {
    sqlite::TStatement terms = sqlite::Prepare(db, std::string("SELECT term, doc, cnt FROM temp.") + kVocabularyTable);
    while (sqlite::Step(terms.get())) {
      const std::string term = sqlite::ColumnText(terms.get(), 0);
      const int pages = sqlite3_column_int(terms.get(), 1);
      const sqlite3_int64 times = sqlite3_column_int64(terms.get(), 2);
      std::size_t end = 0;
      for (int letters = 1; letters <= 2 && end < term.size(); ++letters) {
        utf::NextCodePoint(term, end);
        auto& [start, best] = open[letters - 1];
        if (start.size() != end || term.compare(0, end, start) != 0) {
          close(open[letters - 1]);
          start.assign(term, 0, end);
        }
        const auto at = std::find_if(best.begin(), best.end(), [&](const TWord& b) { return b.Pages < pages; });
        if (at - best.begin() < kShortStartWords) best.insert(at, {pages, times, term});
        if (best.size() > static_cast<std::size_t>(kShortStartWords)) best.pop_back();
      }
    }
  }
  for (auto& start : open) close(start);
  std::sort(starts.begin(), starts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  sqlite::Exec(db, (std::string("DROP TABLE temp.") + kVocabularyTable +
                    ";"
                    "CREATE TABLE starts(start TEXT PRIMARY KEY, words TEXT NOT NULL) WITHOUT ROWID;")
                       .c_str());
  sqlite::TStatement add = sqlite::Prepare(db, "INSERT INTO starts VALUES(?1, ?2)");
  for (const auto& [start, best] : starts) {
    // A query reads every place of each word: their sum bounds its time.
    std::string words;
    sqlite3_int64 times = 0;
    for (const TWord& w : best) {
      if (!words.empty() && times + w.Times > kShortStartPlaces) break;
      times += w.Times;
      words += (words.empty() ? "" : " ") + w.Term;
    }
    sqlite3_reset(add.get());
    sqlite::BindText(add.get(), 1, start);
    sqlite::BindText(add.get(), 2, words);
    sqlite::Step(add.get());
  }
}

}  // namespace

TSearchIndexWriter::TSearchIndexWriter() : FDb(sqlite::OpenMemory()) {
  sqlite3* db = FDb.get();
  // Nothing of it outlives the process but the bytes Finish returns.
  sqlite::Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA page_size=4096;");
  // The words come split (IndexedPage), on the threads that parse the pages.
  TakeSplitWords(db);
  sqlite::Exec(db,
               "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT) WITHOUT ROWID;"
               "CREATE TABLE pages(id INTEGER PRIMARY KEY, name TEXT NOT NULL, title TEXT NOT NULL);");
  // The word index keeps no copy of the text (snippets are made from the page itself when it
  // is shown), which keeps the index a small part of the publication. Prefixes have no index
  // of their own (those of one and two letters double the index): a word's start is read from
  // the sorted terms, and a start of one or two letters from the table starts (Finish).
  sqlite::Exec(db, (std::string("CREATE VIRTUAL TABLE words ") + kWordTable + ", content='');").c_str());
  // Character sequences of spaceless scripts: only those runs are stored, which is little for a
  // publication in a language written with spaces. Words shorter than a trigram are found by
  // scanning these runs.
  sqlite::Exec(db, (std::string("CREATE VIRTUAL TABLE spaceless ") + kSpacelessTable + ");").c_str());
  sqlite::Exec(db, (std::string("INSERT INTO words(words, rank) VALUES('rank', '") + kSearchRanking + "');").c_str());
  sqlite::Exec(db, (std::string("INSERT INTO spaceless(spaceless, rank) VALUES('rank', '") + kSearchRanking + "');").c_str());
  sqlite::Exec(db, ("INSERT INTO meta VALUES('format', 'tolvane-search " + std::to_string(kSearchIndexVersion) + "');").c_str());
  // Segments are merged once, when the index is done (Finish), not while pages are added, and
  // the words wait in memory up to kPendingWords bytes before they are written as one: for most
  // publications the whole index is written once, which spares the single writer a third of
  // its work.
  sqlite::Exec(db,
               "INSERT INTO words(words, rank) VALUES('automerge', 0);"
               "INSERT INTO words(words, rank) VALUES('crisismerge', 2000);");
  for (const char* table : {"words", "spaceless"}) {
    sqlite::Exec(db, (std::string("INSERT INTO ") + table + "(" + table + ", rank) VALUES('hashsize', " +
                      std::to_string(kPendingWords) + ");")
                         .c_str());
  }
  sqlite::Exec(db, "BEGIN");
  FPage = sqlite::Prepare(db, "INSERT INTO pages(id, name, title) VALUES(?1, ?2, ?3)");
  FWords = sqlite::Prepare(db, "INSERT INTO words(rowid, title, headings, body) VALUES(?1, ?2, ?3, ?4)");
  FSpaceless = sqlite::Prepare(db, "INSERT INTO spaceless(rowid, title, headings, body) VALUES(?1, ?2, ?3, ?4)");
}

TIndexedPage IndexedPage(const TPageText& text) {
  TIndexedPage page{text.Title, SplitSpaceless(text.Title), SplitSpaceless(text.Headings), SplitSpaceless(text.Body)};
  for (TScriptSplit* part : {&page.TitleParts, &page.HeadingParts, &page.BodyParts}) part->Words = SplitWords(part->Words);
  return page;
}

std::size_t IndexedBytes(const TIndexedPage& p) {
  std::size_t size = p.Title.size();
  for (const TScriptSplit* part : {&p.TitleParts, &p.HeadingParts, &p.BodyParts}) size += part->Words.size() + part->Spaceless.size();
  return size;
}

void TSearchIndexWriter::AddPage(const std::string& name, const TIndexedPage& page) {
  const sqlite3_int64 id = ++FPages;
  const TScriptSplit& title = page.TitleParts;
  const TScriptSplit& headings = page.HeadingParts;
  const TScriptSplit& body = page.BodyParts;
  const auto run = [&](sqlite3_stmt* s, std::string_view a, std::string_view b, std::string_view c) {
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, id);
    sqlite::BindText(s, 2, a);
    sqlite::BindText(s, 3, b);
    sqlite::BindText(s, 4, c);
    sqlite::Step(s);
  };
  sqlite3_reset(FPage.get());
  sqlite3_bind_int64(FPage.get(), 1, id);
  sqlite::BindText(FPage.get(), 2, name);
  sqlite::BindText(FPage.get(), 3, page.Title);
  sqlite::Step(FPage.get());
  run(FWords.get(), title.Words, headings.Words, body.Words);
  if (!title.Spaceless.empty() || !headings.Spaceless.empty() || !body.Spaceless.empty()) {
    run(FSpaceless.get(), title.Spaceless, headings.Spaceless, body.Spaceless);
  }
}

std::string TSearchIndexWriter::Finish() {
  sqlite3* db = FDb.get();
  FPage.reset();
  FWords.reset();
  FSpaceless.reset();
  sqlite::Exec(db, "COMMIT");
  // One segment per index: smaller, and a query reads each term's list once.
  sqlite::Exec(db, "INSERT INTO words(words) VALUES('optimize'); INSERT INTO spaceless(spaceless) VALUES('optimize');");
  AddShortStarts(db);
  sqlite::Exec(db, "VACUUM");
  sqlite3_int64 size = 0;
  unsigned char* bytes = sqlite3_serialize(db, "main", &size, 0);
  if (!bytes) throw std::runtime_error("search index: out of memory");
  std::string out(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
  sqlite3_free(bytes);
  FDb.reset();
  return out;
}

}  // namespace tolvane
