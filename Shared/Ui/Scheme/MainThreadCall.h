// Handing a call from a worker thread to the main thread, which runs the default main context.
#pragma once

#include <chrono>
#include <functional>

namespace tolvane {

// How long a call waits for the main thread to take it up. The main thread runs its loop also
// inside dialogs, so only a main thread that is stuck, or has stopped running its loop (the end
// of the program), leaves a call waiting that long.
inline constexpr std::chrono::milliseconds kMainThreadBound{30000};

// Runs fn on the main thread and returns true once it has run; what fn throws is swallowed
// there, so the waiting thread is always released. When the main thread has not taken the call
// up within bound, the call is withdrawn (fn never runs) and false is returned; a call already
// taken up is always waited for to its end, since fn belongs to the caller. Never call it from
// the main thread (it would wait for itself).
bool RunOnMainThread(const std::function<void()>& fn, std::chrono::milliseconds bound = kMainThreadBound);

}  // namespace tolvane
