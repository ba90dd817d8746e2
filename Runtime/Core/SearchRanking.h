// How the pages a query finds are ordered, best first: one ranking for the search window and
// `tolvane-pack search`, computed by a function of ours that FTS5 calls for each page found.
//
// FTS5's own bm25() weighs a word's hits in the title and headings above those in the text, but
// measures a page's length over all its text at once: a long reference page (the built-in types
// of a language, a glossary) then loses to any short page that names the word a few times, even
// when its headings name it. Ours is BM25F: each column's hits are set against that column's
// usual length on its own (body text hardly at all, so a long page is not held back for being
// long), the weighted sum saturates once per word, and a page whose title or a heading holds the
// query's words side by side, in order, gains on one that holds them apart.
#pragma once

#include <sqlite3.h>

namespace tolvane {

// Registers the ranking function on db (a connection holding the word table). Throws
// std::runtime_error when SQLite has no FTS5.
void RegisterSearchRanking(sqlite3* db);

// The ranking expression for a query, for "rank MATCH": adjacent says whether the query's
// phrases are its words in the order typed (not a group of words a short start stands for),
// so that their being side by side means something.
const char* SearchRankingFor(bool adjacent);

}  // namespace tolvane
