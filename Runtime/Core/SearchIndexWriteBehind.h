#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "Runtime/Core/SearchIndexWriter.h"

namespace tolvane {

// The index's single writer on a thread of its own: pages are handed over in order and written
// while the next ones are made ready (their repeated blocks taken out), so that neither waits for
// the other. SQLite sees one thread at a time; every call but Add waits until all handed pages
// are written. An error of the writer comes out of the next call.
class TSearchIndexWriteBehind {
public:
  TSearchIndexWriteBehind();
  ~TSearchIndexWriteBehind();
  TSearchIndexWriteBehind(const TSearchIndexWriteBehind&) = delete;
  TSearchIndexWriteBehind& operator=(const TSearchIndexWriteBehind&) = delete;

  void Add(std::string name, TIndexedPage page);
  // Starts an empty index, dropping what was written.
  void Restart();
  // The writer, with every page handed over written.
  TSearchIndexWriter& Writer();

private:
  static constexpr std::size_t kWaitingBytes = 32u << 20;  // handed over and not yet written

  void Run();
  void Drain(std::unique_lock<std::mutex>& lock);

  std::unique_ptr<TSearchIndexWriter> FWriter = std::make_unique<TSearchIndexWriter>();
  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<std::pair<std::string, TIndexedPage>> FWaiting;
  std::size_t FWaitingBytes = 0;
  bool FWriting = false;
  bool FStop = false;
  std::exception_ptr FError;
  std::thread FThread;  // last: it starts once the rest is made
};

}  // namespace tolvane
