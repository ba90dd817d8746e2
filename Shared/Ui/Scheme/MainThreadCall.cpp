#include "Shared/Ui/Scheme/MainThreadCall.h"

#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {

bool RunOnMainThread(const std::function<void()>& fn, std::chrono::milliseconds bound) {
  // Shared with the source: a call withdrawn at the bound leaves the source nothing to point at
  // but this state, which it keeps alive.
  struct TCall {
    const std::function<void()>* Fn = nullptr;
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Started = false, Finished = false, Withdrawn = false;
  };
  const auto call = std::make_shared<TCall>();
  call->Fn = &fn;
  // An idle source, not g_main_context_invoke: that one runs the call on this very thread
  // whenever the main thread happens not to hold the default context at that moment.
  const std::unique_ptr<GSource, TGBoxedDeleter<GSource, g_source_unref>> source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source.get(),
      [](gpointer data) -> gboolean {
        auto* c = static_cast<std::shared_ptr<TCall>*>(data)->get();
        {
          std::lock_guard lock(c->Mutex);
          if (c->Withdrawn) return G_SOURCE_REMOVE;
          c->Started = true;
          c->Changed.notify_one();
        }
        try {
          (*c->Fn)();
        } catch (...) {
        }
        std::lock_guard lock(c->Mutex);
        c->Finished = true;
        c->Changed.notify_one();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<TCall>(call), [](gpointer data) { delete static_cast<std::shared_ptr<TCall>*>(data); });
  g_source_attach(source.get(), nullptr);  // the default context, which the main thread runs
  std::unique_lock lock(call->Mutex);
  if (!call->Changed.wait_for(lock, bound, [&] { return call->Started; })) {
    call->Withdrawn = true;
    lock.unlock();
    g_source_destroy(source.get());
    return false;
  }
  call->Changed.wait(lock, [&] { return call->Finished; });
  return true;
}

}  // namespace tolvane
