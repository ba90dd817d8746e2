// Handing a call from a worker thread to the main thread, which runs the default main context.
#pragma once

#include <functional>

namespace tolvane {

// Runs fn on the main thread and returns when it has run; what fn throws is swallowed there,
// so the waiting thread is always released. Never call it from the main thread (it would wait
// for itself).
void RunOnMainThread(const std::function<void()>& fn);

}  // namespace tolvane
