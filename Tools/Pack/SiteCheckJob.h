// The check pack runs on the site it packs, made on a thread of its own while the packing
// pipeline writes the archive: the pages and style sheets come from the workers that have just
// read them for the archive (and from the search index's parse), so that its count costs little
// more than the packing itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

#include "Tools/Pack/SiteCheck.h"
#include "Tools/Pack/SitePlan.h"

namespace tolvane {

class TSiteCheckJob {
public:
  // Starts checking plan's files; plan must outlive the job and stay as it is until Report.
  // feeds (they must outlive the job) bring the pages and style sheets others read: the
  // packing, then the search index (last: see TCheckOptions::Feeds); pages larger than fedUpTo
  // never come through them and are read by the job itself from the start.
  explicit TSiteCheckJob(const TSitePlan& plan, std::vector<TCheckPageFeed*> feeds = {},
                         std::uint64_t fedUpTo = UINT64_MAX);
  // Packing failed before the report was wanted: the check stops at its next page.
  ~TSiteCheckJob();
  TSiteCheckJob(const TSiteCheckJob&) = delete;
  TSiteCheckJob& operator=(const TSiteCheckJob&) = delete;

  // Waits for the check, once. Throws what checking threw.
  TCheckReport Report();

private:
  std::atomic<bool> FCancel{false};
  const std::vector<TCheckPageFeed*> FFeeds;
  TCheckReport FReport;
  std::exception_ptr FError;
  std::thread FThread;
};

}  // namespace tolvane
