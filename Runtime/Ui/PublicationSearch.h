// The search of the running publication for its windows: the index the archive carries, opened
// from memory on first use; or, for a publication packed without one (an older one, `embed`,
// --no-search) and for a previewed folder, an index made in memory on a worker thread, which
// says when it is ready. Everything but that worker runs on the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Core/ExeHtmlSite.h"
#include "Runtime/Core/SearchIndex.h"
#include "Runtime/Core/SearchSnippet.h"

namespace tolvane {

class TPublicationSearch {
public:
  enum class TState { Idle,
                      Building,
                      Ready,
                      Failed };

  // site must outlive this object; rootDir is the setting RootDirName.
  TPublicationSearch(TExeHtmlSite& site, std::string rootDir);
  // Stops a build that is still running (it gives up at the next page) and waits for it.
  ~TPublicationSearch();
  TPublicationSearch(const TPublicationSearch&) = delete;
  TPublicationSearch& operator=(const TPublicationSearch&) = delete;

  // Opens the carried index, or starts making one; the watchers hear (on the main thread) when
  // the state changes later. Harmless when already started.
  void Start();
  // Gives up a build that is running and waits for it, before the publication goes.
  void Stop();
  // A previewed folder changed (files saved): its index is made again, the last one answering
  // meanwhile. Nothing before the first Start.
  void Rebuild();
  TState State() const { return FState; }
  // An index answers (also the last one while the next is being made).
  bool HasIndex() const { return FIndex != nullptr; }
  const std::string& Error() const { return FError; }
  // Listeners of state changes, by owner (removed with Unwatch).
  void Watch(const void* owner, std::function<void()> changed);
  void Unwatch(const void* owner);

  // No hits until an index answers.
  TSearchResults Search(const std::string& text, int limit) const;
  // The snippet of the page called name for the search that found it.
  TSnippet Snippet(const std::string& name, const TSearchResults& search);

private:
  void Build();
  void Built(unsigned generation, std::string bytes, std::string error);
  void SetState(TState state);

  TExeHtmlSite& FSite;
  std::string FRootDir;
  TState FState = TState::Idle;
  std::string FError;
  std::unique_ptr<TSearchIndex> FIndex;
  std::unique_ptr<TSnippetMaker> FSnippets;
  std::vector<std::pair<const void*, std::function<void()>>> FWatchers;
  std::thread FWorker;
  std::atomic<bool> FCancel{false};
  unsigned FGeneration = 0;  // of the build running, so that a stale answer is dropped
  // Shared with the worker's message to the main thread: false once this object is gone.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

}  // namespace tolvane
