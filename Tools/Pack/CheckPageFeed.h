// The pages pack's search index reads, given to the closing check as well, so that each page is
// read and parsed once for both. The check takes the pages it can use while it runs and reads
// the others itself once the index has read all its own.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "Runtime/Core/SearchIndexBuild.h"

namespace tolvane {

class TCheckPageFeed final : public TPageListener {
public:
  using TTake = std::function<TPageText(const TStoreEntry&, std::string_view, TExtractResult, const TParse&)>;

  // A page the check is not taking (not started yet, or over) is only parsed.
  TPageText Page(const TStoreEntry& entry, std::string_view written, TExtractResult result, const TParse& parse) override;
  // The index reads no further page: read, given up or failed.
  void Done();

  // The check takes the pages from now on, on the index's threads. Returns the pages that went
  // by before, so that the check reads them at once rather than after the index.
  std::vector<TStoreEntry> Attach(TTake take);
  // Waits until the index is done or Close is called.
  void WaitDone();
  // The check takes no further page; returns once no page is being taken. Any thread, any number of times.
  void Close();

private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  TTake FTake;
  std::vector<TStoreEntry> FPassed;
  int FTaking = 0;
  bool FDone = false;
  bool FClosed = false;
};

}  // namespace tolvane
