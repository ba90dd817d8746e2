// Makes the search index of a publication: an SQLite database, held in memory, whose bytes go
// into the archive as the entry kSearchIndexEntry. Pages are added in the order they should
// keep among equal results; the words of their title and headings weigh more than those of the
// text. Accents are folded both in the index and in queries; text of scripts written without
// spaces goes to an index of character sequences. One thread at a time.
#pragma once

#include <cstddef>
#include <string>

#include "Runtime/Core/PageText.h"
#include "Runtime/Core/SearchIndex.h"
#include "Runtime/Core/SqliteHandle.h"

namespace tolvane {

// A page's text split as the index stores it, its words already split (SplitWords). Made on any
// thread, so that adding a page to the index (one thread) only stores them.
struct TIndexedPage {
  std::string Title;  // as results show it
  TScriptSplit TitleParts, HeadingParts, BodyParts;
};
TIndexedPage IndexedPage(const TPageText& text);
// The bytes of text the page holds.
std::size_t IndexedBytes(const TIndexedPage& page);

class TSearchIndexWriter {
public:
  // Throws std::runtime_error when SQLite cannot make the database.
  TSearchIndexWriter();
  // name: the page's archive name, root folder included. Throws std::runtime_error.
  void AddPage(const std::string& name, const TIndexedPage& page);
  void AddPage(const std::string& name, const TPageText& text) { AddPage(name, IndexedPage(text)); }
  int Pages() const { return FPages; }
  // The database's bytes, its index merged for reading; the writer is done afterwards.
  std::string Finish();

private:
  sqlite::TDatabase FDb;
  sqlite::TStatement FPage, FWords, FSpaceless;
  int FPages = 0;
};

// How many words a start of one or two letters stands for while it is typed, and how many places
// in the text those words may have together (the first word counts whatever its places).
inline constexpr int kShortStartWords = 4;
inline constexpr long long kShortStartPlaces = 50000;
// How many bytes of words the writer keeps in memory before it writes them into the index,
// which bounds its memory whatever the publication's size.
inline constexpr long long kPendingWords = 64LL << 20;
// The columns of the word index, and their weights in ranking. The text comes first: FTS5
// stores the positions of its first column without a column mark, and most words of a page
// are in its text, which keeps the index about a sixth smaller.
inline constexpr char kSearchRanking[] = "bm25(1.0, 4.0, 10.0)";
// The tables, for the index itself and for the scratch index that makes snippets.
inline constexpr char kWordTable[] =
    "USING fts5(body, headings, title, tokenize='unicode61 remove_diacritics 2'";
inline constexpr char kSpacelessTable[] = "USING fts5(body, headings, title, tokenize='trigram'";

}  // namespace tolvane
