// The search index of a publication, read from memory: the archive entries that carry it (or an
// index just made, TSearchIndexWriter), opened read-only through TSearchIndexFile, which fetches
// an entry only when a query first reads it. Nothing is ever written to disk. One thread at a
// time per index.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Runtime/Core/OpenResult.h"
#include "Runtime/Core/PublicationStore.h"
#include "Runtime/Core/SearchIndexFile.h"
#include "Runtime/Core/SearchQuery.h"
#include "Runtime/Core/SqliteHandle.h"

namespace tolvane {

// The archive entries that carry the index, kSearchIndexChunk bytes each: the first is
// kSearchIndexEntry, the next ones that name, a dash and 1, 2, 3... Like the settings they are
// never served to pages.
inline constexpr char kSearchIndexEntry[] = "tv-search-index";
std::string SearchIndexEntryName(int chunk);
// Whether name (ASCII letter case aside, as the lookup compares names) is one of those entries.
bool IsSearchIndexEntry(std::string_view name);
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
  // The words searched for instead when no page holds those typed (a slip of the keys), empty
  // when the words were found as typed.
  std::string Respelt;
};

class TSearchIndex {
public:
  struct [[nodiscard]] TOpened {
    TOpenResult Status;
    std::unique_ptr<TSearchIndex> Index;
  };
  // Ok, or Failed when the bytes are not a search index of this version.
  static TOpened Open(std::string bytes);
  // The index the store carries, read from it as queries need it; the store must outlive the
  // index. Failed also when the store carries none.
  static TOpened OpenCarried(const TPublicationStore& store);

  // The pages that hold every word of text (accents and letter case aside; the last word also
  // as the start of a longer one while typing), at most limit of them, best first. When no
  // page holds the words as typed, every word is tried as the start of a longer one, and then
  // the nearest indexed spelling of each word the index does not hold (Respelt).
  TSearchResults Search(std::string_view text, int limit, bool typing = true) const;
  int Pages() const { return FPages; }
  // How many of the index's chunks have been read so far.
  int ChunksRead() const { return FFile->ChunksRead(); }

  TSearchIndex(const TSearchIndex&) = delete;
  TSearchIndex& operator=(const TSearchIndex&) = delete;

private:
  TSearchIndex() = default;
  static TOpened Open(std::unique_ptr<TSearchIndexFile> file);
  void Find(TSearchResults& results, int limit) const;
  void Respell(TSearchResults& results, int limit, bool typing) const;

  std::unique_ptr<TSearchIndexFile> FFile;  // read by FDb, so closed after it
  sqlite::TDatabase FDb;
  int FPages = 0;
  bool FShortStarts = false;  // the index knows the words that starts of one or two letters stand for
};

}  // namespace tolvane
