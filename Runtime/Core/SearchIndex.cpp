/*
 * Opens the SQLite database that holds a publication's search index and answers queries from it.
 * Both public ways of opening end in the private Open, which sets up the connection, checks the
 * format and notes what Find will need. Search parses the text and runs Find, going on to a wider
 * attempt only while there are no hits: words as prefixes, then Respell with nearby spellings.
 * Find gathers page ids from the full-text tables words and spaceless, then turns them into hits
 * through pages. Standard exceptions raised on the way become a Failed status in Open and Search.
 */
#include "Runtime/Core/SearchIndex.h"

#include "Runtime/Core/SearchRanking.h"
#include "Runtime/Core/SearchSpelling.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <set>

#include "Shared/Core/TextRules.h"
#include "Shared/Core/Utf.h"

namespace tolvane {
namespace {

// Pages holding a run of a spaceless script, with their score (lower is better). The trigram
// index finds runs of three characters or more; shorter ones are looked for in the stored runs,
// weighted as the columns are.
std::map<sqlite3_int64, double> FindSpaceless(sqlite3* db, const std::string& run) {
  std::map<sqlite3_int64, double> found;
  sqlite::TStatement s;
  if (utf::CountCodePoints(run) >= 3) {
    s = sqlite::Prepare(db, "SELECT rowid, rank FROM spaceless WHERE spaceless MATCH ?1");
    sqlite::BindText(s.get(), 1, Quoted(run));
  } else {
    // Each column counts once however often the run occurs in it, and the sum is negated to match
    // rank, where lower is better: a run in title and body scores -(10 + 1) = -11, one in headings
    // alone -4.
    s = sqlite::Prepare(db,
                        "SELECT rowid, -(10.0 * (instr(title, ?1) > 0) + 4.0 * (instr(headings, ?1) > 0) +"
                        " (instr(body, ?1) > 0)) FROM spaceless WHERE instr(title, ?1) OR instr(headings, ?1) OR"
                        " instr(body, ?1)");
    sqlite::BindText(s.get(), 1, run);
  }
  while (sqlite::Step(s.get())) found[sqlite3_column_int64(s.get(), 0)] = sqlite3_column_double(s.get(), 1);
  return found;
}

}  // namespace

std::string SearchIndexEntryName(int chunk) {
  // Chunk 0 has the bare name, chunk 2 gives "tv-search-index-2".
  return chunk == 0 ? kSearchIndexEntry : std::string(kSearchIndexEntry) + "-" + std::to_string(chunk);
}

bool IsSearchIndexEntry(std::string_view name) {
  const std::string_view stem = kSearchIndexEntry;
  if (name.size() < stem.size() || !SameAscii(name.substr(0, stem.size()), stem)) return false;
  if (name.size() == stem.size()) return true;
  // The name is longer than the stem here, so this substr stays in range; for a name ending right
  // after the dash it is empty, and the name is refused.
  const std::string_view number = name.substr(stem.size() + 1);
  return name[stem.size()] == '-' && !number.empty() &&
         std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

TSearchIndex::TOpened TSearchIndex::Open(std::string bytes) {
  return Open(std::make_unique<TSearchIndexFile>(std::move(bytes)));
}

TSearchIndex::TOpened TSearchIndex::OpenCarried(const TPublicationStore& store) {
  std::vector<int> entries;
  // The count of entries found so far is the next chunk number to look for, so the search ends at
  // the first gap: with chunks 0, 1 and 3 in the store, two are taken.
  for (int index; (index = store.FindFile(SearchIndexEntryName(static_cast<int>(entries.size())))) >= 0;) {
    entries.push_back(index);
  }
  if (entries.empty()) return {TOpenResult::Failed("the publication carries no search index"), nullptr};
  // The callback holds its own copy of entries but only a reference to store, since it runs long
  // after this function has returned. Any result but Ok, Empty included, counts as a chunk that
  // could not be read.
  return Open(std::make_unique<TSearchIndexFile>(static_cast<int>(entries.size()),
                                                 [&store, entries](int chunk) -> std::optional<std::string> {
                                                   TMemoryStream stream;
                                                   if (store.Extract(entries[static_cast<std::size_t>(chunk)], stream) !=
                                                       TExtractResult::Ok) {
                                                     return std::nullopt;
                                                   }
                                                   return std::string(stream.View());
                                                 }));
}

TSearchIndex::TOpened TSearchIndex::Open(std::unique_ptr<TSearchIndexFile> file) {
  std::unique_ptr<TSearchIndex> index(new TSearchIndex());
  index->FFile = std::move(file);
  try {
    index->FDb = index->FFile->Open();
    sqlite3* db = index->FDb.get();
    // The bytes come from the archive, which anyone may have made: read as an untrusted
    // database file (no schema-defined side effects, no writes through damaged records), and
    // what SQLite sorts stays in memory.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite::Exec(db, "PRAGMA temp_store=MEMORY");
    RegisterSearchRanking(db);
    // The words of the index, for a misspelt query; made before the database turns read-only.
    CreateVocabularyTable(db);
    sqlite::Exec(db, "PRAGMA query_only=1");
    sqlite::TStatement format = sqlite::Prepare(db, "SELECT value FROM meta WHERE key='format'");
    const std::string want = "tolvane-search " + std::to_string(kSearchIndexVersion);
    // A missing format row is refused just like a differing value.
    if (!sqlite::Step(format.get()) || sqlite::ColumnText(format.get(), 0) != want) {
      return {TOpenResult::Failed("the search index is of another version"), nullptr};
    }
    // The starts table is optional: an index without it still opens, and Find then passes
    // WordMatch no lookup for short starts.
    sqlite::TStatement starts = sqlite::Prepare(db, "SELECT 1 FROM sqlite_schema WHERE name='starts'");
    index->FShortStarts = sqlite::Step(starts.get());
    sqlite::TStatement count = sqlite::Prepare(db, "SELECT count(*) FROM pages");
    if (sqlite::Step(count.get())) index->FPages = sqlite3_column_int(count.get(), 0);
  } catch (const std::exception& e) {
    return {TOpenResult::Failed(std::string("the search index cannot be read (") + e.what() + ")"), nullptr};
  }
  return {TOpenResult::Ok(), std::move(index)};
}

TSearchResults TSearchIndex::Search(std::string_view text, int limit, bool typing) const {
  TSearchResults results;
  results.Query = TSearchQuery::Parse(text, typing);
  // Nothing to look for is not a failure: Status stays Ok with no hits.
  if (results.Query.Empty() || limit <= 0) return results;
  try {
    Find(results, limit);
    // A query of spaceless runs alone skips this pass, as prefixes change only how phrases are
    // matched.
    if (results.Hits.empty() && !results.Query.Phrases.empty()) {
      results.AllPrefixes = true;
      Find(results, limit);
    }
    if (results.Hits.empty()) Respell(results, limit, typing);
  } catch (const std::exception& e) {
    // Hits gathered before the failure are dropped, so a Failed result never carries a partial
    // list.
    results.Hits.clear();
    results.Status = TOpenResult::Failed(e.what());
  }
  return results;
}

void TSearchIndex::Respell(TSearchResults& results, int limit, bool typing) const {
  std::string respelt;
  bool changed = false;
  for (const std::string& word : results.Query.Words) {
    std::optional<std::string> near = NearestIndexedWord(FDb.get(), word);
    changed = changed || near.has_value();
    // A word with no near spelling goes in as it was, so one corrected word is enough to make a
    // new query.
    respelt += (respelt.empty() ? "" : " ") + near.value_or(word);
  }
  // Spaceless runs are looked for by characters, not words: a query holding them keeps them as
  // they are.
  if (!changed || !results.Query.Spaceless.empty()) return;
  // Searched into a separate result, so that results keeps the query as typed unless the
  // respelling finds pages. On success all of it is replaced, Query included, and AllPrefixes is
  // false again.
  TSearchResults again;
  again.Query = TSearchQuery::Parse(respelt, typing);
  Find(again, limit);
  if (again.Hits.empty()) return;
  again.Respelt = respelt;
  results = std::move(again);
}

void TSearchIndex::Find(TSearchResults& results, int limit) const {
  sqlite3* db = FDb.get();
  const TSearchQuery& query = results.Query;
  // Pages holding every spaceless run, and their scores.
  std::optional<std::map<sqlite3_int64, double>> spaceless;
  for (const std::string& run : query.Spaceless) {
    std::map<sqlite3_int64, double> found = FindSpaceless(db, run);
    // An unset optional means the query has no runs, an empty map that no page holds them all; the
    // code below treats the two differently.
    if (!spaceless) {
      spaceless = std::move(found);
      continue;
    }
    std::map<sqlite3_int64, double> both;
    for (const auto& [id, score] : *spaceless) {
      // Scores add up: a page with -11 for one run and -4 for the next gets -15. A page missing
      // from either map drops out.
      if (const auto it = found.find(id); it != found.end()) both[id] = score + it->second;
    }
    spaceless = std::move(both);
  }
  std::vector<sqlite3_int64> ids;
  if (!query.Phrases.empty()) {
    // Ranked by the word index; spaceless runs only narrow it down.
    sqlite::TStatement s = sqlite::Prepare(
        db, spaceless ? "SELECT rowid FROM words WHERE words MATCH ?1 AND rank MATCH ?3 ORDER BY rank"
                      : "SELECT rowid FROM words WHERE words MATCH ?1 AND rank MATCH ?3 ORDER BY rank LIMIT ?2");
    sqlite::TStatement starts;
    if (FShortStarts) starts = sqlite::Prepare(db, "SELECT words FROM starts WHERE start = lower(?1)");
    bool grouped = false;  // a short start stands for a group of words
    const auto shortStart = [&](std::string_view chunk) -> std::optional<std::string> {
      sqlite3_reset(starts.get());
      sqlite::BindText(starts.get(), 1, chunk);
      if (!sqlite::Step(starts.get())) return std::nullopt;
      grouped = true;
      const std::string words = sqlite::ColumnText(starts.get(), 0);
      std::string any = "(";
      // For "as ask" the first round adds as and moves to 3, the second adds OR and ask, and at
      // becomes 7, past the end.
      for (std::size_t at = 0; at < words.size();) {
        std::size_t end = words.find(' ', at);
        if (end == std::string::npos) end = words.size();
        any += (at ? " OR " : "") + Quoted(std::string_view(words).substr(at, end - at));
        at = end + 1;
      }
      return any + ")";
    };
    sqlite::BindText(s.get(), 1, query.WordMatch(results.AllPrefixes, FShortStarts ? shortStart : TSearchQuery::TShortStart()));
    if (!spaceless) sqlite3_bind_int(s.get(), 2, limit);
    // Must come after the WordMatch call, during which shortStart may set grouped. SQLITE_STATIC
    // makes SQLite keep the pointer without copying, so the text has to outlive the statement's
    // use.
    sqlite3_bind_text(s.get(), 3, SearchRankingFor(!grouped), -1, SQLITE_STATIC);
    // The size is tested before stepping, so the statement without LIMIT also stops once enough
    // pages are found.
    while (static_cast<int>(ids.size()) < limit && sqlite::Step(s.get())) {
      const sqlite3_int64 id = sqlite3_column_int64(s.get(), 0);
      if (!spaceless || spaceless->count(id)) ids.push_back(id);
    }
  } else if (spaceless) {
    std::vector<std::pair<double, sqlite3_int64>> ranked;
    for (const auto& [id, score] : *spaceless) ranked.emplace_back(score, id);
    // Pairs compare by score and then by id, so pages of equal score come out in a fixed order,
    // lowest id first.
    std::sort(ranked.begin(), ranked.end());
    for (std::size_t i = 0; i < ranked.size() && static_cast<int>(i) < limit; ++i) ids.push_back(ranked[i].second);
  }
  sqlite::TStatement page = sqlite::Prepare(db, "SELECT name, title FROM pages WHERE id = ?1");
  for (const sqlite3_int64 id : ids) {
    // A statement that has been stepped must be reset before SQLite accepts a new binding.
    sqlite3_reset(page.get());
    sqlite3_bind_int64(page.get(), 1, id);
    // An id with no row in pages is skipped, which can leave fewer hits than ids.
    if (sqlite::Step(page.get())) {
      results.Hits.push_back({sqlite::ColumnText(page.get(), 0), sqlite::ColumnText(page.get(), 1)});
    }
  }
}

}  // namespace tolvane
