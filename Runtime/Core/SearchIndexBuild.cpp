#include "Runtime/Core/SearchIndexBuild.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "Runtime/Core/PageTemplates.h"
#include "Runtime/Core/PageText.h"
#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Core/SearchIndex.h"
#include "Runtime/Core/SearchIndexWriteBehind.h"
#include "Runtime/Core/SearchIndexWriter.h"
#include "Runtime/Core/TvpUrl.h"

namespace tolvane {
namespace {

// The store as template expansion sees it, noting every entry expansion reads.
class TRecordingStore final : public TPublicationStore {
public:
  explicit TRecordingStore(const TPublicationStore& store) : FStore(store) {}
  int FindFile(std::string_view name) const override { return FStore.FindFile(name); }
  TExtractResult Extract(int index, TMemoryStream& stream) const override {
    FRead.insert(index);
    return FStore.Extract(index, stream);
  }
  bool IsSealed(int index) const override { return FStore.IsSealed(index); }
  const std::set<int>& Read() const { return FRead; }

private:
  const TPublicationStore& FStore;
  mutable std::set<int> FRead;
};

// Which items InOrder starts ahead of their turn: each, in this order, while the costs of those
// started ahead and not yet consumed stay within Budget (one always may be).
constexpr std::uint64_t kAheadFrom = 256u << 10;
constexpr std::size_t kAheadBytes = 32u << 20;

struct TAhead {
  std::vector<std::size_t> Items;
  std::vector<std::size_t> Costs;  // of Items
  std::size_t Budget = 0;
};

// Runs produce(i) for i in [0, n) on several threads and consume(i, result) on this one in
// order, with at most window results waiting (those started ahead of their turn aside).
// Exceptions of produce reach this thread.
template <class T>
void InOrder(std::size_t n, unsigned threads, const std::atomic<bool>* cancel, const std::function<T(std::size_t)>& produce,
             const std::function<void(std::size_t, T&)>& consume, const TAhead& ahead = {}) {
  // Wide enough that the pages after a long one are parsed while it is: when it comes, the
  // consumer goes on without waiting (pages are kept until the templates are known anyway).
  const std::size_t window = std::max<std::size_t>(4, threads * 64);
  std::mutex mutex;
  // The workers wait for room, this thread for the result it takes next: each is woken only
  // when what it waits for may have come.
  std::condition_variable room, result;
  std::vector<std::optional<T>> done(n);
  std::vector<std::exception_ptr> errors(n);
  std::vector<char> started(n, 0);
  std::vector<std::size_t> aheadCost(n, 0);  // of the items started ahead, until consumed
  std::size_t next = 0, consumed = 0, nextAhead = 0, aheadSpent = 0;
  unsigned aheadBusy = 0;  // threads making an item ahead of its turn
  const unsigned aheadThreads = std::max(1u, threads / 2);
  bool stop = false;
  // The next item to start (n: none now): one ahead of its turn while the budget lasts, else
  // the first not started within the window.
  const auto pick = [&]() -> std::size_t {
    while (next < n && started[next]) ++next;
    // The item taken next never waits for a thread, nor do the items in turn for more than half of them.
    const bool headWaits = next < n && next == consumed;
    for (; !headWaits && aheadBusy < aheadThreads && nextAhead < ahead.Items.size(); ++nextAhead) {
      const std::size_t i = ahead.Items[nextAhead];
      if (started[i] || i < consumed + window) continue;  // its turn has come
      const std::size_t cost = std::max<std::size_t>(1, ahead.Costs[nextAhead]);
      if (aheadSpent > 0 && aheadSpent + cost > ahead.Budget) break;
      ++nextAhead;
      aheadCost[i] = cost;
      aheadSpent += cost;
      return i;
    }
    return next < n && next < consumed + window ? next : n;
  };
  const auto work = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      std::size_t i = n;
      room.wait(lock, [&] { return stop || next == n || (i = pick()) < n; });
      if (stop || i == n) return;
      started[i] = 1;
      const bool isAhead = aheadCost[i] > 0;
      aheadBusy += isAhead;
      lock.unlock();
      std::optional<T> made;
      std::exception_ptr error;
      try {
        made = produce(i);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      done[i] = std::move(made);
      errors[i] = error;
      aheadBusy -= isAhead;
      if (i == consumed) result.notify_one();
    }
  };
  std::vector<std::jthread> workers;
  struct TStop {
    std::mutex& M;
    std::condition_variable& C;
    bool& S;
    ~TStop() {
      std::lock_guard lock(M);
      S = true;
      C.notify_all();
    }
  };
  {
    TStop stopper{mutex, room, stop};  // before the workers are joined, also on a throw
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
    for (std::size_t i = 0; i < n; ++i) {
      std::optional<T> taken;
      {
        std::unique_lock lock(mutex);
        result.wait(lock, [&] { return done[i].has_value() || errors[i]; });
        if (errors[i]) std::rethrow_exception(errors[i]);
        taken = std::move(done[i]);
        done[i].reset();
        consumed = i + 1;
        aheadSpent -= aheadCost[i];
      }
      // One more item fits in the window; budget given back may let several start.
      if (aheadCost[i] > 0) {
        room.notify_all();
      } else {
        room.notify_one();
      }
      if (cancel && cancel->load()) throw TSearchBuildCancelled{};
      consume(i, *taken);
    }
  }
}

// The blocks of text (lines of a page's text) that are on many pages: a footer, a notice, a
// menu not marked as one. A block already seen on kRepeatedPages pages is left out of later
// ones, so that it neither makes every page match its words nor fills the index with them;
// the pages it was first seen on keep it. Blocks are told apart by a 64-bit hash, and at most
// kRepeatedBlocks of them are remembered, which bounds the memory whatever the site's size.
class TRepeatedBlocks {
public:
  static constexpr int kRepeatedPages = 8;
  static constexpr std::size_t kRepeatedBlocks = 1 << 20;

  struct TBlock {
    std::size_t Start, Size, Hash;
  };
  // The blocks of text that are not blank, with their hashes: made on the parsing threads.
  static std::vector<TBlock> Split(std::string_view text) {
    std::vector<TBlock> blocks;
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view block = text.substr(at, end - at);
      if (block.find_first_not_of(' ') != std::string_view::npos) {
        blocks.push_back({at, block.size(), std::hash<std::string_view>()(block)});
      }
      at = end + 1;
    }
    return blocks;
  }

  // text without its blocks seen on kRepeatedPages earlier pages; counts this page's blocks.
  std::string Filter(const std::string& text, const std::vector<TBlock>& blocks) {
    std::string kept;
    kept.reserve(text.size());
    std::vector<int*> seen;
    seen.reserve(blocks.size());
    for (const TBlock& b : blocks) {
      auto it = FPages.find(b.Hash);
      if (it == FPages.end() && FPages.size() < kRepeatedBlocks) it = FPages.emplace(b.Hash, 0).first;
      if (it != FPages.end() && it->second >= kRepeatedPages) continue;
      kept.append(text, b.Start, b.Size).push_back('\n');
      if (it != FPages.end()) seen.push_back(&it->second);
    }
    // Each block once per page, however often the page repeats it.
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    for (int* pages : seen) ++*pages;
    return kept;
  }

private:
  std::unordered_map<std::size_t, int> FPages;
};

struct TParsedPage {
  TIndexedPage Page;
  std::vector<TRepeatedBlocks::TBlock> Blocks;  // of Page.BodyParts.Words
};

// The pages added to the index in order. Which pages are templates (never indexed on their own)
// is known only once every page was read; until then the pages are added as they come and
// kept, and should one of them be a template, the index is made again from the kept pages
// without it. Adding thus never waits for the templates but when kept pages reach kKeptBytes.
class TPagesAdded {
public:
  static constexpr std::size_t kKeptBytes = 64u << 20;

  bool TemplatesKnown() const { return FTemplates != nullptr; }
  bool MustWait() const { return FKeptBytes >= kKeptBytes; }

  void Add(const TStoreEntry& entry, TParsedPage page) {
    if (FTemplates && FTemplates->count(entry.Index)) return;
    if (FTemplates) {
      page.Page.BodyParts.Words = FRepeated.Filter(page.Page.BodyParts.Words, page.Blocks);
      FWriter.Add(entry.Name, std::move(page.Page));
      return;
    }
    TIndexedPage written{page.Page.Title, page.Page.TitleParts, page.Page.HeadingParts, {FRepeated.Filter(page.Page.BodyParts.Words, page.Blocks), page.Page.BodyParts.Spaceless}};
    FWriter.Add(entry.Name, std::move(written));
    FKeptBytes += IndexedBytes(page.Page);
    FKept.push_back({&entry, std::move(page)});
  }

  // templates must outlive this.
  void KnowTemplates(const std::set<int>& templates) {
    FTemplates = &templates;
    std::vector<std::pair<const TStoreEntry*, TParsedPage>> kept = std::move(FKept);
    FKept.clear();
    const bool redo = std::any_of(kept.begin(), kept.end(), [&](const auto& k) { return templates.count(k.first->Index) > 0; });
    if (redo) {
      FWriter.Restart();
      FRepeated = TRepeatedBlocks();
      for (auto& [entry, page] : kept) Add(*entry, std::move(page));
    }
  }

  TSearchIndexWriter& Writer() { return FWriter.Writer(); }

private:
  TSearchIndexWriteBehind FWriter;
  TRepeatedBlocks FRepeated;
  const std::set<int>* FTemplates = nullptr;
  std::vector<std::pair<const TStoreEntry*, TParsedPage>> FKept;
  std::size_t FKeptBytes = 0;
};

// The page's bytes as extracted; none when it cannot be read whole (result says why).
std::optional<TMemoryStream> ReadPage(const TPublicationStore& store, int index, TExtractResult* result = nullptr) {
  TMemoryStream stream;
  const TExtractResult read = store.Extract(index, stream);
  if (result) *result = read;
  if (read != TExtractResult::Ok && read != TExtractResult::Empty) return std::nullopt;
  return stream;
}

// The page's text as served, the listener, when there is one, reading the same parse.
std::optional<TPageText> ServedText(const TPublicationStore& store, const std::string& rootDir, const TStoreEntry& entry,
                                    TPageListener* listener) {
  TExtractResult result = TExtractResult::Ok;
  std::optional<TMemoryStream> page = ReadPage(store, entry.Index, &result);
  const auto parse = [&](TPageEvents* also) {
    ExpandTemplates(store, rootDir, entry.Name, *page);
    return ExtractPageText(page->View(), also);
  };
  if (!listener) {
    if (!page) return std::nullopt;
    return parse(nullptr);
  }
  std::string_view written = page ? page->View() : std::string_view();
  std::string copy;  // the page as written, where templates may change what is served
  if (written.find("<!--template") != std::string_view::npos) {
    copy.assign(written);
    written = copy;
  }
  TPageText text = listener->Page(entry, written, result, [&](TPageEvents* also) { return page ? parse(also) : TPageText{}; });
  if (!page) return std::nullopt;
  return text;
}

}  // namespace

std::string BuildSearchIndex(const TPublicationStore& store, const std::vector<TStoreEntry>& entries,
                             const std::string& rootDir, const TSearchBuildOptions& options) {
  std::vector<const TStoreEntry*> pages;
  for (const TStoreEntry& e : entries) {
    // What a request for the name would not reach is not a page a reader can open.
    if (!IsPagePath(e.Name) || IsPrivateEntry(e.Name) || store.FindFile(e.Name) != e.Index) continue;
    pages.push_back(&e);
  }
  unsigned threads = options.Threads ? options.Threads : std::thread::hardware_concurrency();
  threads = std::clamp<unsigned>(threads, 1, 16);
  const std::atomic<bool>* cancel = options.Cancel;

  // The pages that others include are part of those pages, not pages of their own. They are
  // found on threads of their own while the pages are parsed and added (TPagesAdded).
  std::set<int> templates;
  std::exception_ptr templatesError;
  std::atomic<bool> templatesFound{false};
  std::jthread findTemplates([&] {
    try {
      // Reading and a search for a marker: a few threads keep up with the parsing.
      InOrder<std::set<int>>(
          pages.size(), std::min(threads, 4u), cancel,
          [&](std::size_t i) {
            // Most pages hold no marker: each thread reads them into one buffer it keeps.
            thread_local TMemoryStream page;
            page.Clear();
            const TExtractResult read = store.Extract(pages[i]->Index, page);
            if ((read != TExtractResult::Ok && read != TExtractResult::Empty) ||
                page.View().find("<!--template") == std::string_view::npos) {
              return std::set<int>();
            }
            TRecordingStore recording(store);
            ExpandTemplates(recording, rootDir, pages[i]->Name, page);
            std::set<int> used = recording.Read();
            used.erase(pages[i]->Index);
            return used;
          },
          [&](std::size_t, std::set<int>& used) { templates.insert(used.begin(), used.end()); });
    } catch (...) {
      templatesError = std::current_exception();
    }
    templatesFound = true;
  });
  const auto knowTemplates = [&]() -> const std::set<int>& {
    if (findTemplates.joinable()) findTemplates.join();
    if (templatesError) std::rethrow_exception(templatesError);
    return templates;
  };

  // A long page takes long to parse, and adding waits for it: those of the largest are started
  // first, ahead of their turn, within a budget of their bytes.
  TAhead ahead;
  if (options.Sizes) {
    std::vector<std::pair<std::uint64_t, std::size_t>> sized;  // size, position in pages
    for (std::size_t i = 0; i < pages.size(); ++i) {
      const auto at = static_cast<std::size_t>(pages[i]->Index);
      if (at < options.Sizes->size() && (*options.Sizes)[at] >= kAheadFrom) sized.push_back({(*options.Sizes)[at], i});
    }
    std::stable_sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [size, i] : sized) {
      ahead.Items.push_back(i);
      ahead.Costs.push_back(static_cast<std::size_t>(size));
    }
    ahead.Budget = kAheadBytes;
  }

  TPagesAdded added;
  InOrder<std::optional<TParsedPage>>(
      pages.size(), threads, cancel,
      [&](std::size_t i) -> std::optional<TParsedPage> {
        std::optional<TPageText> served = ServedText(store, rootDir, *pages[i], options.Listener);
        if (!served) return std::nullopt;
        TParsedPage parsed{IndexedPage(*served), {}};
        parsed.Blocks = TRepeatedBlocks::Split(parsed.Page.BodyParts.Words);
        return parsed;
      },
      [&](std::size_t i, std::optional<TParsedPage>& text) {
        if (!added.TemplatesKnown() && !options.LateTemplates && (templatesFound || added.MustWait())) {
          added.KnowTemplates(knowTemplates());
        }
        if (text) added.Add(*pages[i], std::move(*text));
      },
      ahead);
  if (!added.TemplatesKnown()) added.KnowTemplates(knowTemplates());
  TSearchIndexWriter& writer = added.Writer();
  if (options.Pages) *options.Pages = writer.Pages();
  return writer.Finish();
}

TSearchIndex::TOpened CarriedOrBuiltSearchIndex(const TPublicationStore& store, const std::vector<TStoreEntry>& entries,
                                                const std::string& rootDir, bool& made,
                                                const TSearchBuildOptions& options) {
  made = false;
  TSearchIndex::TOpened opened = TSearchIndex::OpenCarried(store);
  if (opened.Status.IsOk()) return opened;
  made = true;
  return TSearchIndex::Open(BuildSearchIndex(store, entries, rootDir, options));
}

TPageText ServedPageText(const TPublicationStore& store, const std::string& rootDir, const std::string& name) {
  const TResolvedRequest served = ResolveRequest(store, rootDir, TvpUrl(name).substr(4));
  if (!served.Stream) return {};
  return ExtractPageText(served.Stream->View());
}

}  // namespace tolvane
