#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

namespace tolvane {

// The number of single-letter edits (insert, delete, replace, swap two neighbours) that turn a
// into b, or limit + 1 when more are needed.
int EditDistance(std::string_view a, std::string_view b, int limit);

// The table of the index's words (fts5vocab) made beside the index, in db's temp schema.
inline constexpr char kVocabularyTable[] = "vocabulary";
void CreateVocabularyTable(sqlite3* db);

// The word of the index's word table nearest to a misspelt word, for a query that finds nothing:
// a word the index does not hold, of letters and digits only, four or more of them, is matched
// against the indexed words that start with its first letter (a slip there is rare, and that
// keeps the look-up to a small part of the index), one edit away (two for words of eight letters
// or more); among equals the word of the most pages. Nothing when the word is indexed or no word
// is near enough. db has the table kVocabularyTable in its temp schema.
std::optional<std::string> NearestIndexedWord(sqlite3* db, std::string_view word);

}  // namespace tolvane
