/*
 * Runs CheckSitePlan on a thread of its own and passes the outcome through FReport or FError,
 * which Report reads only after the join, so neither needs a lock.
 */
#include "Tools/Pack/SiteCheckJob.h"

#include <utility>

#include "Tools/Pack/SiteFolderCheck.h"

namespace tolvane {

TSiteCheckJob::TSiteCheckJob(const TSitePlan& plan, std::vector<TCheckPageFeed*> feeds, std::uint64_t fedUpTo)
    : FFeeds(std::move(feeds)) {
  FThread = std::thread([this, &plan, fedUpTo] {
    try {
      TCheckOptions options;
      options.Cancel = &FCancel;
      options.Feeds = FFeeds;
      options.FedUpTo = fedUpTo;
      options.FaultsOnly = true;  // pack counts them; check lists everything
      FReport = CheckSitePlan(plan, options);
    } catch (...) {
      // An exception leaving the thread's function would end the whole program, so it is kept for
      // Report to rethrow.
      FError = std::current_exception();
    }
  });
}

TSiteCheckJob::~TSiteCheckJob() {
  FCancel = true;
  for (TCheckPageFeed* feed : FFeeds) feed->Close();  // the check no longer waits for them
  if (FThread.joinable()) FThread.join();
}

TCheckReport TSiteCheckJob::Report() {
  if (FThread.joinable()) FThread.join();
  if (FError) std::rethrow_exception(FError);
  return std::move(FReport);
}

}  // namespace tolvane
