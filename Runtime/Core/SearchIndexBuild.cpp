#include "Runtime/Core/SearchIndexBuild.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "Runtime/Core/PageTemplates.h"
#include "Runtime/Core/PageText.h"
#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Core/SearchIndex.h"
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

// Runs produce(i) for i in [0, n) on several threads and consume(i, result) on this one in
// order, with at most window results waiting. Exceptions of produce reach this thread.
template <class T>
void InOrder(std::size_t n, unsigned threads, const std::atomic<bool>* cancel, const std::function<T(std::size_t)>& produce,
             const std::function<void(std::size_t, T&)>& consume) {
  const std::size_t window = std::max<std::size_t>(4, threads * 16);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<T>> done(n);
  std::vector<std::exception_ptr> errors(n);
  std::size_t next = 0, consumed = 0;
  bool stop = false;
  const auto work = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stop || next == n || next < consumed + window; });
      if (stop || next == n) return;
      const std::size_t i = next++;
      lock.unlock();
      std::optional<T> result;
      std::exception_ptr error;
      try {
        result = produce(i);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      done[i] = std::move(result);
      errors[i] = error;
      changed.notify_all();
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
    TStop stopper{mutex, changed, stop};  // before the workers are joined, also on a throw
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back(work);
    for (std::size_t i = 0; i < n; ++i) {
      std::optional<T> result;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return done[i].has_value() || errors[i]; });
        if (errors[i]) std::rethrow_exception(errors[i]);
        result = std::move(done[i]);
        done[i].reset();
        consumed = i + 1;
        changed.notify_all();
      }
      if (cancel && cancel->load()) throw TSearchBuildCancelled{};
      consume(i, *result);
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
  // found on threads of their own while the pages are parsed, and only adding the first page
  // waits for them.
  std::set<int> templates;
  std::exception_ptr templatesError;
  std::jthread findTemplates([&] {
    try {
      InOrder<std::set<int>>(
          pages.size(), threads, cancel,
          [&](std::size_t i) {
            std::optional<TMemoryStream> page = ReadPage(store, pages[i]->Index);
            if (!page || page->View().find("<!--template") == std::string_view::npos) return std::set<int>();
            TRecordingStore recording(store);
            ExpandTemplates(recording, rootDir, pages[i]->Name, *page);
            std::set<int> used = recording.Read();
            used.erase(pages[i]->Index);
            return used;
          },
          [&](std::size_t, std::set<int>& used) { templates.insert(used.begin(), used.end()); });
    } catch (...) {
      templatesError = std::current_exception();
    }
  });

  TSearchIndexWriter writer;
  TRepeatedBlocks repeated;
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
        if (findTemplates.joinable()) {
          findTemplates.join();
          if (templatesError) std::rethrow_exception(templatesError);
        }
        if (!text || templates.count(pages[i]->Index)) return;
        text->Page.BodyParts.Words = repeated.Filter(text->Page.BodyParts.Words, text->Blocks);
        writer.AddPage(pages[i]->Name, text->Page);
      });
  if (findTemplates.joinable()) findTemplates.join();
  if (templatesError) std::rethrow_exception(templatesError);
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
