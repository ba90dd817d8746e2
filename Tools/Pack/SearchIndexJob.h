// The search index of a publication being packed, made on threads of its own from the site's
// files while the packing pipeline writes them, so that packing takes little longer with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "Tools/Pack/CheckPageFeed.h"
#include "Tools/Pack/PackPipeline.h"
#include "Tools/Pack/SiteFileStore.h"

namespace tolvane {

class TSearchIndexJob {
public:
  // Starts making the index of files (nothing when enabled is false). files must outlive the
  // job, and so must feed, when given: it is given every page read, and told when none follows.
  TSearchIndexJob(const std::vector<TSiteFile>& files, const std::string& rootDir, bool enabled,
                  TCheckPageFeed* feed = nullptr);
  ~TSearchIndexJob();
  TSearchIndexJob(const TSearchIndexJob&) = delete;
  TSearchIndexJob& operator=(const TSearchIndexJob&) = delete;

  // Waits for the index: the archive entries that carry it (kSearchIndexChunk bytes each, so
  // that a query reads only those it needs), none when it was not asked for. Throws what
  // making it threw.
  std::vector<TPackEntry> Entries();
  // "  search index: N pages, SIZE\n" once Entries gave them; empty otherwise.
  std::string Summary() const;

private:
  TSiteFileStore FStore;
  std::string FRootDir;
  std::vector<std::uint64_t> FSizes;  // of files, as the walk saw them
  std::string FBytes;
  int FPages = 0;
  std::size_t FSize = 0;
  std::exception_ptr FError;
  std::atomic<bool> FCancel{false};
  std::thread FThread;
};

}  // namespace tolvane
