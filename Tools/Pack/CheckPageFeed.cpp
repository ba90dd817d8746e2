/*
 * Passes pages read by the index to the check's callback. Before Attach, or after Close, a page is
 * only parsed; those before Attach are remembered and returned by it. FMutex guards the state, and
 * FChanged wakes both WaitDone and Close.
 */
#include "Tools/Pack/CheckPageFeed.h"

#include <utility>

namespace tolvane {

TPageText TCheckPageFeed::Page(const TStoreEntry& entry, std::string_view written, TExtractResult result,
                               const TParse& parse) {
  {
    std::lock_guard lock(FMutex);
    if (!FTake && !FClosed) FPassed.push_back(entry);
    if (!FTake || FClosed) return parse(nullptr);
    ++FTaking;
  }
  // Lowers the count on an exception too, or Close would wait for ever.
  struct TRelease {
    TCheckPageFeed& F;
    ~TRelease() {
      {
        std::lock_guard lock(F.FMutex);
        --F.FTaking;
      }
      F.FChanged.notify_all();
    }
  } release{*this};
  return FTake(entry, written, result, parse);
}

void TCheckPageFeed::Done() {
  {
    std::lock_guard lock(FMutex);
    FDone = true;
  }
  FChanged.notify_all();
}

std::vector<TStoreEntry> TCheckPageFeed::Attach(TTake take) {
  std::lock_guard lock(FMutex);
  if (!FClosed) FTake = std::move(take);
  return std::exchange(FPassed, {});
}

void TCheckPageFeed::WaitDone() {
  std::unique_lock lock(FMutex);
  FChanged.wait(lock, [&] { return FDone || FClosed; });
}

void TCheckPageFeed::Close() {
  std::unique_lock lock(FMutex);
  FClosed = true;
  FChanged.notify_all();
  FChanged.wait(lock, [&] { return FTaking == 0; });
  // Page calls FTake without the lock, so it is cleared only at count zero.
  FTake = nullptr;
}

}  // namespace tolvane
