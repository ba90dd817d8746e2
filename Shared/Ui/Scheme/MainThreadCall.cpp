#include "Shared/Ui/Scheme/MainThreadCall.h"

#include <glib.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {

void RunOnMainThread(const std::function<void()>& fn) {
  struct TCall {
    const std::function<void()>* Fn = nullptr;
    std::mutex Mutex;
    std::condition_variable Done;
    bool Finished = false;
  } call;
  call.Fn = &fn;
  // An idle source, not g_main_context_invoke: that one runs the call on this very thread
  // whenever the main thread happens not to hold the default context at that moment.
  const std::unique_ptr<GSource, TGBoxedDeleter<GSource, g_source_unref>> source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source.get(),
      [](gpointer data) -> gboolean {
        auto* c = static_cast<TCall*>(data);
        try {
          (*c->Fn)();
        } catch (...) {
        }
        std::lock_guard lock(c->Mutex);
        c->Finished = true;
        c->Done.notify_one();
        return G_SOURCE_REMOVE;
      },
      &call, nullptr);
  g_source_attach(source.get(), nullptr);  // the default context, which the main thread runs
  std::unique_lock lock(call.Mutex);
  call.Done.wait(lock, [&] { return call.Finished; });
}

}  // namespace tolvane
