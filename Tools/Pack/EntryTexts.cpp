/*
 * Spreads the chosen entries over threads: a thread claims the next position from an atomic
 * counter, opens the entry's reader, takes the stated size from a shared byte budget, reads the
 * text and hands it to the caller's work. The budget share is held until work has returned, so it
 * bounds the texts being worked on and not just the reading. The calling thread works too, and
 * joins the others before it returns or rethrows, which is why all shared state can live on its
 * stack.
 */
#include "Tools/Pack/EntryTexts.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace tolvane {
namespace {

struct TTooLarge {};

constexpr std::uint64_t kLargeText = 2u << 20;

// Bytes of text in flight, shared by the threads.
class TBudget {
public:
  explicit TBudget(std::uint64_t total) : FTotal(std::max<std::uint64_t>(total, 1)) {}
  std::uint64_t Take(std::uint64_t wanted) {
    // The clamp lets an oversized text through: with a total of 32 MiB, one of 40 MiB costs 32 MiB
    // and so waits until nothing else is in flight. The clamped cost is returned because Give must
    // get back that figure, not the wanted one.
    const std::uint64_t cost = std::clamp<std::uint64_t>(wanted, 1, FTotal);
    std::unique_lock lock(FMutex);
    FFreed.wait(lock, [&] { return FUsed == 0 || FUsed + cost <= FTotal; });
    FUsed += cost;
    return cost;
  }
  void Give(std::uint64_t cost) {
    {
      std::lock_guard lock(FMutex);
      FUsed -= cost;
    }
    // Waiters want different amounts, so all are woken: a single one might still not fit while a
    // smaller one would.
    FFreed.notify_all();
  }

private:
  const std::uint64_t FTotal;
  std::uint64_t FUsed = 0;
  std::mutex FMutex;
  std::condition_variable FFreed;
};

}  // namespace

void ForEachEntryText(const TPublicationStore& store, const std::vector<int>& entries, const TEntryTextOptions& options,
                      const std::function<void(std::size_t, TEntryText&)>& work) {
  if (entries.empty()) return;
  unsigned workers = options.Workers ? options.Workers : std::max(1u, std::thread::hardware_concurrency());
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, entries.size()));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex openMutex, errorMutex;
  std::exception_ptr error;
  TBudget budget(options.Budget);

  const auto one = [&](std::size_t k) {
    const int index = entries[k];
    TEntryText text;
    std::unique_ptr<TEntryReader> reader;
    {
      std::unique_lock lock(openMutex, std::defer_lock);
      if (!options.ConcurrentOpen) lock.lock();
      reader = store.OpenReader(index);
      if (!reader) {
        // Nothing to read: the store says why (empty, absent, wrong password, damaged).
        TMemoryStream ignored;
        text.Result = store.Extract(index, ignored);
        if (text.Result == TExtractResult::Ok) text.Result = TExtractResult::Empty;
      }
    }
    if (!reader) {
      work(k, text);
      return;
    }
    const std::uint64_t stated = reader->StatedSize();
    if (stated > options.MaxBytes) {
      text.TooLarge = true;
      work(k, text);
      return;
    }
    const std::uint64_t cost = budget.Take(stated);
    struct TGive {
      TBudget& B;
      std::uint64_t Cost;
      ~TGive() { B.Give(Cost); }
    } give{budget, cost};
    try {
      text.Text.reserve(static_cast<std::size_t>(stated));
      text.Result = reader->ReadFrom(0, [&](std::span<const std::uint8_t> chunk) {
        // The stated size may be too low, so the limit is checked again before a chunk is
        // appended; the throw is what ends the reading.
        if (text.Text.size() + chunk.size() > options.MaxBytes) throw TTooLarge{};
        text.Text.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      });
    } catch (const TTooLarge&) {
      text.Text = std::string();
      text.TooLarge = true;
    }
    reader.reset();
    work(k, text);
    // What the work made of a large text (a parsed page takes tens of times its size) goes
    // back to the system: each thread's heap would otherwise keep its own largest peak, and
    // the sum of those would grow with the number of cores.
    if (stated >= kLargeText) {
      text.Text = std::string();
      malloc_trim(0);
    }
  };
  const auto loop = [&] {
    try {
      const auto cancelled = [&] { return options.Cancel && options.Cancel->load(std::memory_order_relaxed); };
      // The claimed n is a place in the starting order, not the position work sees: with Order {2,
      // 0, 1} the first claim runs entries[2] and calls work with k = 2.
      for (std::size_t n; !stop && !cancelled() && (n = next++) < entries.size();) one(options.Order.empty() ? n : options.Order[n]);
    } catch (...) {
      std::lock_guard lock(errorMutex);
      if (!error) error = std::current_exception();
      stop = true;
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < workers; ++i) threads.emplace_back(loop);
  loop();
  for (std::thread& t : threads) t.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace tolvane
