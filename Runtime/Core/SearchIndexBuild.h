// Makes the search index of a publication from its store: every page (.htm, .html) as it is
// served, templates expanded, apart from the pages that other pages include as templates and
// those a later entry of the same name shadows. Pages are read and parsed on several threads
// at once, a bounded number in flight, and added in the store's order, so the same store
// always gives the same index.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <string>
#include <vector>

#include "Runtime/Core/PageText.h"
#include "Runtime/Core/PublicationStore.h"
#include "Runtime/Core/SearchIndex.h"

namespace tolvane {

struct TStoreEntry {
  int Index;
  std::string Name;  // archive name, root folder included
};

// Every entry of a store that lists its names (an archive, a folder).
template <class TListing>
std::vector<TStoreEntry> EntriesOf(const TListing& store) {
  std::vector<TStoreEntry> entries;
  entries.reserve(static_cast<std::size_t>(store.Count()));
  for (int i = 0; i < store.Count(); ++i) entries.push_back({i, store.Name(i)});
  return entries;
}

// What else reads the pages of an index being made (pack's closing check), given each page on
// the parsing threads so that a page is read and parsed once for both.
class TPageListener {
public:
  virtual ~TPageListener() = default;
  // Parses the page as served (templates expanded) once, also feeding also when given.
  using TParse = std::function<TPageText(TPageEvents* also)>;
  // One page: its bytes as written (empty when result says it cannot be read). Calls parse
  // once and returns what it returned.
  virtual TPageText Page(const TStoreEntry& entry, std::string_view written, TExtractResult result, const TParse& parse) = 0;
};

struct TSearchBuildOptions {
  unsigned Threads = 0;  // 0: one per core
  // Set from another thread to give up; the build then throws TSearchBuildCancelled.
  const std::atomic<bool>* Cancel = nullptr;
  int* Pages = nullptr;  // set: receives the number of pages indexed
  TPageListener* Listener = nullptr;
  // The entries' sizes, by index, when known: the longest pages are read first.
  const std::vector<std::uint64_t>* Sizes = nullptr;
  // Which pages are templates is learnt only after every page was added, so that the index is
  // made again without them (for tests: the index must come out the same).
  bool LateTemplates = false;
};

struct TSearchBuildCancelled {};

// The bytes of the index (TSearchIndex::Open reads them). rootDir: the setting RootDirName.
// A page that cannot be read is left out. Throws std::runtime_error when SQLite fails.
std::string BuildSearchIndex(const TPublicationStore& store, const std::vector<TStoreEntry>& entries,
                             const std::string& rootDir, const TSearchBuildOptions& options = {});

// The index the store carries (TSearchIndex::OpenCarried: the store must outlive it) when it
// opens, else one made now with BuildSearchIndex; made says which. Throws as BuildSearchIndex.
TSearchIndex::TOpened CarriedOrBuiltSearchIndex(const TPublicationStore& store, const std::vector<TStoreEntry>& entries,
                                                const std::string& rootDir, bool& made,
                                                const TSearchBuildOptions& options = {});

// The text of the page called name as it is served (templates expanded); empty when it
// cannot be read. Never throws but for memory.
TPageText ServedPageText(const TPublicationStore& store, const std::string& rootDir, const std::string& name);

}  // namespace tolvane
