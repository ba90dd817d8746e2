#include "Runtime/Core/SearchRanking.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "Runtime/Core/SqliteHandle.h"

namespace tolvane {
namespace {

// The word table's columns (kWordTable): the text, the headings, the title.
constexpr int kColumns = 3;

// BM25's saturation (k1), and per column (text, headings, title): how much a column's length
// counts against its hits (b: text hardly, so that a long reference page is not held back for
// being long), what one hit is worth, and the bonus, in units of the query's idf, for a title
// or heading holding the query's words side by side. Measured on known-item queries on the
// Python documentation (bench/search_bench.cpp).
constexpr double kK1 = 1.2;
constexpr double kB[kColumns] = {0.3, 0.5, 0.5};
constexpr double kWeight[kColumns] = {1.0, 4.0, 10.0};
constexpr double kTogether[kColumns] = {0.0, 1.0, 1.0};

// What one query's ranking needs of the whole index, worked out for its first page.
struct TQueryStats {
  std::vector<double> Idf;  // per phrase
  int Columns = 0;          // of kColumns, those the table has (one made by anyone: the archive's)
  double AverageSize[kColumns] = {};
};

int CountRow(const Fts5ExtensionApi*, Fts5Context*, void* count) {
  ++*static_cast<sqlite3_int64*>(count);
  return SQLITE_OK;
}

TQueryStats* Stats(const Fts5ExtensionApi* api, Fts5Context* fts, int& rc) {
  if (auto* stats = static_cast<TQueryStats*>(api->xGetAuxdata(fts, 0))) return stats;
  auto* stats = new TQueryStats;
  sqlite3_int64 rows = 0;
  rc = api->xRowCount(fts, &rows);
  stats->Columns = std::min(kColumns, api->xColumnCount(fts));
  for (int c = 0; c < stats->Columns && rc == SQLITE_OK; ++c) {
    sqlite3_int64 total = 0;
    rc = api->xColumnTotalSize(fts, c, &total);
    stats->AverageSize[c] = rows > 0 ? static_cast<double>(total) / static_cast<double>(rows) : 1.0;
    if (stats->AverageSize[c] <= 0) stats->AverageSize[c] = 1.0;
  }
  const int phrases = api->xPhraseCount(fts);
  for (int i = 0; i < phrases && rc == SQLITE_OK; ++i) {
    sqlite3_int64 found = 0;
    rc = api->xQueryPhrase(fts, i, &found, CountRow);
    // As FTS5's bm25: a word on more than half the pages still counts a little.
    const double idf = std::log((static_cast<double>(rows - found) + 0.5) / (static_cast<double>(found) + 0.5));
    stats->Idf.push_back(idf > 1e-6 ? idf : 1e-6);
  }
  if (rc != SQLITE_OK) {
    delete stats;
    return nullptr;
  }
  // On failure FTS5 deletes it itself.
  rc = api->xSetAuxdata(fts, stats, [](void* p) { delete static_cast<TQueryStats*>(p); });
  return rc == SQLITE_OK ? stats : nullptr;
}

// A hit of a phrase in a title or heading: phrase, column, offset.
using THit = std::tuple<int, int, int>;

// Whether column holds phrases 0, 1, 2... one right after the other, sizes giving each
// phrase's number of words. hits is sorted.
bool SideBySide(const std::vector<THit>& hits, int column, const std::vector<int>& sizes) {
  const auto at = [&](int phrase, int offset) { return std::binary_search(hits.begin(), hits.end(), THit{phrase, column, offset}); };
  for (auto first = std::lower_bound(hits.begin(), hits.end(), THit{0, column, 0});
       first != hits.end() && std::get<0>(*first) == 0 && std::get<1>(*first) == column; ++first) {
    int next = std::get<2>(*first) + sizes[0];
    std::size_t phrase = 1;
    while (phrase < sizes.size() && at(static_cast<int>(phrase), next)) next += sizes[phrase++];
    if (phrase == sizes.size()) return true;
  }
  return false;
}

// tvrank(adjacent): the page's score, negated (FTS5 orders by rank ascending).
void Rank(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argc, sqlite3_value** argv) {
  const bool adjacent = argc > 0 && sqlite3_value_int(argv[0]) != 0;
  int rc = SQLITE_OK;
  const auto fail = [&] { sqlite3_result_error_code(context, rc); };
  const TQueryStats* stats = Stats(api, fts, rc);
  if (!stats) return fail();
  const int phrases = api->xPhraseCount(fts);
  const int columns = stats->Columns;
  double lengthFactor[kColumns] = {1.0, 1.0, 1.0};
  for (int c = 0; c < columns; ++c) {
    int size = 0;
    if ((rc = api->xColumnSize(fts, c, &size)) != SQLITE_OK) return fail();
    lengthFactor[c] = 1.0 - kB[c] + kB[c] * size / stats->AverageSize[c];
  }
  std::vector<double> hits(static_cast<std::size_t>(phrases) * kColumns, 0.0);  // per phrase and column
  std::vector<THit> placed;                                                     // in titles and headings
  int instances = 0;
  if ((rc = api->xInstCount(fts, &instances)) != SQLITE_OK) return fail();
  for (int i = 0; i < instances; ++i) {
    int phrase = 0, column = 0, offset = 0;
    if ((rc = api->xInst(fts, i, &phrase, &column, &offset)) != SQLITE_OK) return fail();
    if (phrase < 0 || phrase >= phrases || column < 0 || column >= columns) continue;
    hits[static_cast<std::size_t>(phrase * kColumns + column)] += 1.0;
    if (adjacent && column > 0) placed.emplace_back(phrase, column, offset);
  }
  double score = 0.0, idfs = 0.0;
  for (int i = 0; i < phrases; ++i) {
    double tf = 0.0;
    for (int c = 0; c < columns; ++c) tf += kWeight[c] * hits[static_cast<std::size_t>(i * kColumns + c)] / lengthFactor[c];
    const double idf = stats->Idf[static_cast<std::size_t>(i)];
    score += idf * tf * (kK1 + 1.0) / (tf + kK1);
    idfs += idf;
  }
  if (adjacent && phrases > 0) {
    std::sort(placed.begin(), placed.end());
    std::vector<int> sizes;
    for (int i = 0; i < phrases; ++i) sizes.push_back(api->xPhraseSize(fts, i));
    for (int c = 1; c < columns; ++c) {
      if (SideBySide(placed, c, sizes)) score += kTogether[c] * idfs;
    }
  }
  sqlite3_result_double(context, -score);
}

}  // namespace

void RegisterSearchRanking(sqlite3* db) {
  fts5_api* api = sqlite::Fts5(db);
  if (api->xCreateFunction(api, "tvrank", nullptr, Rank, nullptr) != SQLITE_OK) {
    throw std::runtime_error("search index: cannot register its ranking");
  }
}

const char* SearchRankingFor(bool adjacent) { return adjacent ? "tvrank(1)" : "tvrank(0)"; }

}  // namespace tolvane
