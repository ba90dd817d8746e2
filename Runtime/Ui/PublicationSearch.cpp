/*
 * Gives the publication a searchable index, either opened from the archive or built on a worker
 * thread. Start tries the carried index and otherwise calls Build, whose worker posts its bytes to
 * the main loop; Built opens them there and tells the watchers. FIndex, FState and the watchers
 * are touched on the main thread only, while FCancel is the flag the worker polls. A generation
 * number and the shared FAlive flag keep late messages from reaching a newer build or a destroyed
 * object.
 */
#include "Runtime/Ui/PublicationSearch.h"

#include <glib.h>

#include <exception>
#include <stdexcept>

#include "Runtime/Core/FolderStore.h"
#include "Runtime/Core/SearchIndexBuild.h"

namespace tolvane {

TPublicationSearch::TPublicationSearch(TExeHtmlSite& site, std::string rootDir)
    : FSite(site), FRootDir(std::move(rootDir)) {}

TPublicationSearch::~TPublicationSearch() { Stop(); }

// Clearing FAlive disarms a message already queued in the main loop, which the join cannot take
// back. The worker uses this object's members, so it must have ended before they go.
void TPublicationSearch::Stop() {
  *FAlive = false;
  FCancel = true;
  if (FWorker.joinable()) FWorker.join();
  if (FState == TState::Building) FState = TState::Failed;
}

void TPublicationSearch::Watch(const void* owner, std::function<void()> changed) {
  FWatchers.emplace_back(owner, std::move(changed));
}

void TPublicationSearch::Unwatch(const void* owner) {
  std::erase_if(FWatchers, [&](const auto& w) { return w.first == owner; });
}

void TPublicationSearch::SetState(TState state) {
  FState = state;
  const auto watchers = FWatchers;  // a listener may unwatch
  for (const auto& [owner, changed] : watchers) changed();
}

void TPublicationSearch::Start() {
  // Any state but Idle means a start was made, so a failed build is not tried again here.
  if (FState != TState::Idle) return;
  const TPublicationStore& store = FSite.Store();
  // The archive's own index: opened at once, its chunks read as queries need them.
  if (!FSite.Folder()) {
    TSearchIndex::TOpened opened = TSearchIndex::OpenCarried(store);
    if (opened.Status.IsOk()) {
      FIndex = std::move(opened.Index);
      FSnippets = std::make_unique<TSnippetMaker>();
      FState = TState::Ready;
      return;
    }
  }
  // Reached for a previewed folder, or when the carried index is absent or does not open.
  Build();
}

void TPublicationSearch::Rebuild() {
  if (FState == TState::Idle || !FSite.Folder()) return;
  // The old worker must be joined before FCancel is reset, or it could miss the request; and the
  // flag must be down again before Build, or the new worker would give up at once.
  FCancel = true;
  if (FWorker.joinable()) FWorker.join();
  FCancel = false;
  Build();
  // Build sets the state without telling anyone; this call tells the watchers.
  SetState(TState::Building);
}

void TPublicationSearch::Build() {
  // Made from the pages on a worker, with the reader's windows still answering. A previewed
  // folder is read through a store of the worker's own, since the preview rescans its folder
  // on the main thread; the archive's reader is read-only and serves several threads.
  FState = TState::Building;
  // If build 1 has already posted its result when a rebuild starts build 2, that message still
  // arrives, but 1 no longer matches and Built drops it.
  const unsigned generation = ++FGeneration;
  std::string folder, root;
  if (TFolderStore* previewed = FSite.Folder()) {
    folder = previewed->Path();
    root = previewed->Root();
  }
  // The paths are copied into the worker, so it never touches the previewed store that the main
  // thread rescans.
  FWorker = std::thread([this, folder, root, generation, alive = FAlive] {
    std::string bytes, error;
    try {
      TSearchBuildOptions options;
      options.Cancel = &FCancel;
      if (!folder.empty()) {
        TFolderStore own;
        if (const TOpenResult opened = own.Open(folder, root); !opened.IsOk()) throw std::runtime_error(opened.Message());
        bytes = BuildSearchIndex(own, EntriesOf(own), FRootDir, options);
      } else {
        bytes = BuildSearchIndex(FSite.ZipFile(), EntriesOf(FSite.ZipFile()), FRootDir, options);
      }
    } catch (const TSearchBuildCancelled&) {
      // A cancelled build posts nothing; whoever cancelled it sets the next state.
      return;
    } catch (const std::exception& e) {
      error = e.what();
    }
    struct TDone {
      TPublicationSearch* Self;
      std::shared_ptr<bool> Alive;
      unsigned Generation;
      std::string Bytes, Error;
    };
    // GLib allows adding an idle source from another thread. The destroy callback frees the TDone
    // whether or not its handler ran.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer p) -> gboolean {
          auto* done = static_cast<TDone*>(p);
          if (*done->Alive) done->Self->Built(done->Generation, std::move(done->Bytes), std::move(done->Error));
          return G_SOURCE_REMOVE;
        },
        new TDone{this, alive, generation, std::move(bytes), std::move(error)}, +[](gpointer p) { delete static_cast<TDone*>(p); });
  });
}

void TPublicationSearch::Built(unsigned generation, std::string bytes, std::string error) {
  if (generation != FGeneration) return;  // a build that a later one replaced
  // The worker has posted its result and is about to end, so this wait is short.
  if (FWorker.joinable()) FWorker.join();
  if (error.empty()) {
    TSearchIndex::TOpened opened = TSearchIndex::Open(std::move(bytes));
    if (opened.Status.IsOk()) {
      // The former index is replaced only once the new one has opened; a failed rebuild leaves it
      // answering although the state becomes Failed.
      FIndex = std::move(opened.Index);
      try {
        FSnippets = std::make_unique<TSnippetMaker>();
      } catch (const std::exception& e) {
        error = e.what();
      }
    } else {
      error = opened.Status.Message();
    }
  }
  FError = error;
  SetState(error.empty() ? TState::Ready : TState::Failed);
}

TSearchResults TPublicationSearch::Search(const std::string& text, int limit) const {
  if (!FIndex) return {};
  return FIndex->Search(text, limit, true);
}

TSnippet TPublicationSearch::Snippet(const std::string& name, const TSearchResults& search) {
  // Without a snippet maker the result is an empty snippet, as before the first index is ready.
  if (!FSnippets) return {};
  return FSnippets->Make(ServedPageText(FSite.Store(), FRootDir, name), search);
}

}  // namespace tolvane
