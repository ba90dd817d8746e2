/*
 * Suggests an indexed word in place of a mistyped one. NearestIndexedWord reads candidates from
 * the temp vocabulary table, which CreateVocabularyTable must have made on the same connection.
 * EditDistance then measures each of them, giving up early on those beyond the limit.
 */
#include "Runtime/Core/SearchSpelling.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "Runtime/Core/SqliteHandle.h"
#include "Shared/Core/TextRules.h"

namespace tolvane {

void CreateVocabularyTable(sqlite3* db) {
  sqlite::Exec(db, (std::string("CREATE VIRTUAL TABLE temp.") + kVocabularyTable + " USING fts5vocab(main, words, row)").c_str());
}

int EditDistance(std::string_view a, std::string_view b, int limit) {
  const int n = static_cast<int>(a.size());
  const int m = static_cast<int>(b.size());
  if (std::abs(n - m) > limit) return limit + 1;
  // Three rows of the optimal string alignment table.
  std::vector<int> before(m + 1), previous(m + 1), current(m + 1);
  for (int j = 0; j <= m; ++j) previous[j] = j;
  for (int i = 1; i <= n; ++i) {
    current[0] = i;
    int rowBest = current[0];
    for (int j = 1; j <= m; ++j) {
      const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
      rowBest = std::min(rowBest, current[j]);
    }
    // Later rows cannot get back under the limit. A swap reaches back two rows, but a row's best
    // is at most one above that of the row before, so the earlier row holds at least limit and the
    // swap adds one.
    if (rowBest > limit) return limit + 1;
    // The two swaps move each row back by one; current is left with old values, which the next
    // round overwrites from column 0 on.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return std::min(previous[m], limit + 1);
}

std::optional<std::string> NearestIndexedWord(sqlite3* db, std::string_view typed) {
  if (typed.size() < 4) return std::nullopt;
  std::string word;
  for (const char c : typed) {
    const char lower = AsciiLower(c);
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) word += lower;
    else return std::nullopt;  // the index folds other letters its own way
  }
  const int limit = word.size() >= 8 ? 2 : 1;
  sqlite::TStatement near =
      sqlite::Prepare(db, std::string("SELECT term, doc FROM temp.") + kVocabularyTable + " WHERE term >= ?1 AND term < ?2");
  sqlite::BindText(near.get(), 1, word.substr(0, 1));
  // The next byte value closes the range: "s" to "t", and for "z" the character after it in ASCII.
  sqlite::BindText(near.get(), 2, std::string(1, static_cast<char>(word[0] + 1)));
  std::optional<std::string> best;
  int bestDistance = limit + 1;
  int bestPages = 0;
  while (sqlite::Step(near.get())) {
    const std::string term = sqlite::ColumnText(near.get(), 0);
    const int distance = EditDistance(word, term, limit);
    if (distance == 0) return std::nullopt;
    if (distance > limit) continue;
    const int pages = sqlite3_column_int(near.get(), 1);
    // Pages decide only between equal distances; if those are equal too, the word read first
    // stays.
    if (distance < bestDistance || (distance == bestDistance && pages > bestPages)) {
      best = term;
      bestDistance = distance;
      bestPages = pages;
    }
  }
  return best;
}

}  // namespace tolvane
