// Reads the texts of chosen entries of a store (pages, style sheets) on several threads within
// a fixed memory budget, so that checking a site costs what its pages cost, not its videos,
// and not more on a machine with more cores.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Runtime/Core/PublicationStore.h"

namespace tolvane {

struct TEntryText {
  std::string Text;                            // as read; empty when TooLarge
  TExtractResult Result = TExtractResult::Ok;  // Empty for an empty entry; other faults as read
  bool TooLarge = false;                       // stated or read beyond TEntryTextOptions::MaxBytes
};

struct TEntryTextOptions {
  std::uint64_t MaxBytes = 16u << 20;  // per entry; a larger one is not read past this
  // Bytes of entry text held at once over all threads; each text, and what the work makes of
  // it, lives while its work runs. An entry larger than this is read alone, so it is twice the
  // largest entry read: the other threads go on beside the largest. The same whatever the
  // number of cores.
  std::uint64_t Budget = 32u << 20;
  // The order in which the entries are started (positions in entries, each once); empty: as
  // given. The largest first, so that no long page is left to one thread at the end.
  std::vector<std::size_t> Order;
  unsigned Workers = 0;  // 0: one per core
  // The store's OpenReader may run on several threads at once (a folder's files): opening is
  // then not serialised.
  bool ConcurrentOpen = false;
  // Set from another thread when the results are no longer wanted: no further entry is read.
  const std::atomic<bool>* Cancel = nullptr;
};

// Calls work(k, text of entries[k]) once for each k, on up to options.Workers threads at once.
// Opening entries is serialised (an archive reader is not thread-safe) unless
// options.ConcurrentOpen, reading is not. An
// exception thrown by work stops the rest and is thrown again here.
void ForEachEntryText(const TPublicationStore& store, const std::vector<int>& entries, const TEntryTextOptions& options,
                      const std::function<void(std::size_t, TEntryText&)>& work);

}  // namespace tolvane
