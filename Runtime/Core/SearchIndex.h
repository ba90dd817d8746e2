// The search index of a publication, read from memory: the bytes of the archive entry
// kSearchIndexEntry (or an index just made, TSearchIndexWriter) opened read-only with
// sqlite3_deserialize. Nothing is ever written to disk. One thread at a time per index.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Runtime/Core/OpenResult.h"
#include "Runtime/Core/SearchQuery.h"
#include "Runtime/Core/SqliteHandle.h"

namespace tolvane {

// The archive entry that carries the index. Like the settings it is never served to pages.
inline constexpr char kSearchIndexEntry[] = "tv-search-index";
// The schema both the writer and the reader know; a reader refuses another version.
inline constexpr int kSearchIndexVersion = 1;

struct TSearchHit {
  std::string Name;  // archive name, root folder included
  std::string Title;
};

struct [[nodiscard]] TSearchResults {
  TOpenResult Status = TOpenResult::Ok();  // Failed: the index could not answer (damaged)
  std::vector<TSearchHit> Hits;            // best first
  // How the hits were found, for the snippets that mark the words.
  TSearchQuery Query;
  bool AllPrefixes = false;
};

class TSearchIndex {
public:
  struct [[nodiscard]] TOpened {
    TOpenResult Status;
    std::unique_ptr<TSearchIndex> Index;
  };
  // Ok, or Failed when the bytes are not a search index of this version.
  static TOpened Open(std::string bytes);

  // The pages that hold every word of text (accents and letter case aside; the last word also
  // as the start of a longer one while typing), at most limit of them, best first. When no
  // page holds the words as typed, every word is tried as the start of a longer one.
  TSearchResults Search(std::string_view text, int limit, bool typing = true) const;
  int Pages() const { return FPages; }

  TSearchIndex(const TSearchIndex&) = delete;
  TSearchIndex& operator=(const TSearchIndex&) = delete;

private:
  TSearchIndex() = default;
  void Find(TSearchResults& results, int limit) const;

  std::string FBytes;  // the database reads them in place
  sqlite::TDatabase FDb;
  int FPages = 0;
};

}  // namespace tolvane
