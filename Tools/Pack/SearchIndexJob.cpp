/*
 * Builds the search index on a background thread and hands it over cut into archive entries. The
 * constructor starts the thread, Entries joins it and passes on its error, and Summary tells the
 * page count and size known from then on. The index bytes and the error are shared without a lock,
 * so they are read only after the join.
 */
#include "Tools/Pack/SearchIndexJob.h"

#include <ctime>

#include "Runtime/Core/SearchIndex.h"
#include "Runtime/Core/SearchIndexBuild.h"
#include "Tools/Pack/PackProgress.h"

namespace tolvane {

TSearchIndexJob::TSearchIndexJob(const std::vector<TSiteFile>& files, const std::string& rootDir, bool enabled,
                                 TCheckPageFeed* feed)
    : FStore(files), FRootDir(rootDir) {
  FSizes.reserve(files.size());
  for (const TSiteFile& f : files) FSizes.push_back(f.Size);
  if (!enabled) {
    if (feed) feed->Done();
    return;
  }
  FThread = std::thread([this, feed] {
    try {
      TSearchBuildOptions options;
      options.Pages = &FPages;
      options.Cancel = &FCancel;
      options.Listener = feed;
      options.Sizes = &FSizes;
      FBytes = BuildSearchIndex(FStore, EntriesOf(FStore), FRootDir, options);
    } catch (...) {
      // An exception leaving a thread would end the process, so it is kept for Entries to throw.
      FError = std::current_exception();
    }
    if (feed) feed->Done();
  });
}

TSearchIndexJob::~TSearchIndexJob() {
  // Packing failed before the index was wanted: it is given up at the next page.
  FCancel = true;
  if (FThread.joinable()) FThread.join();
}

std::vector<TPackEntry> TSearchIndexJob::Entries() {
  std::vector<TPackEntry> entries;
  // Not joinable means not enabled or already handed over: a second call gives nothing.
  if (!FThread.joinable()) return entries;
  FThread.join();
  if (FError) std::rethrow_exception(FError);
  FSize = FBytes.size();
  const std::time_t now = std::time(nullptr);
  // Two and a half chunks give three entries; an empty index still gives one.
  for (std::size_t at = 0; at < FBytes.size() || at == 0; at += kSearchIndexChunk) {
    entries.push_back({SearchIndexEntryName(static_cast<int>(entries.size())), {}, FBytes.substr(at, kSearchIndexChunk), now});
  }
  FBytes.clear();
  return entries;
}

std::string TSearchIndexJob::Summary() const {
  if (FSize == 0) return "";
  return "  search index: " + std::to_string(FPages) + (FPages == 1 ? " page, " : " pages, ") + FormatBytes(FSize) + "\n";
}

}  // namespace tolvane
