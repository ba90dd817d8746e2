/*
 * Passes pages through a queue to one thread that writes them to the index. FLock guards the
 * queue, its byte count and the flags, and FChanged signals every change of them. The first error
 * stays in FError: writing stops, and each later Add, Restart or Writer throws it again.
 */
#include "Runtime/Core/SearchIndexWriteBehind.h"

namespace tolvane {
TSearchIndexWriteBehind::TSearchIndexWriteBehind() : FThread([this] { Run(); }) {}

TSearchIndexWriteBehind::~TSearchIndexWriteBehind() {
  {
    std::lock_guard lock(FLock);
    // Run returns at its next wait, leaving pages still queued unwritten.
    FStop = true;
  }
  FChanged.notify_all();
  FThread.join();
}

void TSearchIndexWriteBehind::Run() {
  std::unique_lock lock(FLock);
  for (;;) {
    FChanged.wait(lock, [&] { return FStop || (!FWaiting.empty() && !FError); });
    if (FStop) return;
    std::pair<std::string, TIndexedPage> page = std::move(FWaiting.front());
    FWaiting.pop_front();
    FWriting = true;
    // AddPage runs unlocked, so Add can queue meanwhile; FWriting tells Drain that the page taken
    // out is not yet written.
    lock.unlock();
    std::exception_ptr error;
    try {
      FWriter->AddPage(page.first, page.second);
    } catch (...) {
      error = std::current_exception();
    }
    const std::size_t bytes = IndexedBytes(page.second);
    lock.lock();
    FWriting = false;
    FWaitingBytes -= bytes;
    if (error && !FError) FError = error;
    FChanged.notify_all();
  }
}

void TSearchIndexWriteBehind::Drain(std::unique_lock<std::mutex>& lock) {
  FChanged.wait(lock, [&] { return FError || (FWaiting.empty() && !FWriting); });
  if (FError) std::rethrow_exception(FError);
}

void TSearchIndexWriteBehind::Add(std::string name, TIndexedPage page) {
  const std::size_t bytes = IndexedBytes(page);
  {
    std::unique_lock lock(FLock);
    // A slow writer holds back the parse rather than gathering the whole site's text.
    FChanged.wait(lock, [&] { return FError || FWaitingBytes < kWaitingBytes; });
    if (FError) std::rethrow_exception(FError);
    FWaiting.emplace_back(std::move(name), std::move(page));
    FWaitingBytes += bytes;
  }
  FChanged.notify_all();
}

void TSearchIndexWriteBehind::Restart() {
  std::unique_lock lock(FLock);
  Drain(lock);
  FWriter.reset();
  FWriter = std::make_unique<TSearchIndexWriter>();
}

// The reference is used without the lock, so the caller must be done with it before the next Add.
TSearchIndexWriter& TSearchIndexWriteBehind::Writer() {
  std::unique_lock lock(FLock);
  Drain(lock);
  return *FWriter;
}

}  // namespace tolvane
