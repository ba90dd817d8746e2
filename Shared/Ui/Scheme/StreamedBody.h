// Deferred content handed to the engine as it is made: a thread of its own produces the bytes
// into one end of a pipe, and the engine reads the other end from its main loop as a pollable
// stream. The pipe bounds what is produced ahead of the reader, so a response of any size holds
// at most kInFlight bytes in the kernel, and the main thread never decodes.
//
// The engine hands every chunk read on to the page's process at once and never waits for it to
// be taken. Where the reader's side can confirm what has arrived (TConfirm), the stream hands
// out at most kAhead bytes beyond the last confirmed point, so the page's process never holds a
// long queue of chunks that every other response (and the page's own work) would wait behind.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "Shared/Core/DeferredContent.h"
#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {

class TStreamedBody {
public:
  TStreamedBody() = delete;

  // What the kernel may hold for a response between its producer and the engine: the pipe's
  // size. An unprivileged process may ask for up to fs.pipe-max-size (1 MiB unless raised), the
  // same on every system, where a socket's buffer is capped by net.core.wmem_max (208 KiB on a
  // stock system). On a busy machine the producer's thread may wait some milliseconds for a
  // core; the deeper the buffer, the less often the engine then finds it empty.
  static constexpr int kInFlight = 1024 * 1024;
  // What may be handed to the engine and not yet confirmed, and how often to ask. The page's
  // process takes 2 MiB in a few tens of milliseconds; a smaller window leaves it idle while a
  // confirmation travels.
  static constexpr std::uint64_t kAhead = 2 * 1024 * 1024;
  static constexpr std::uint64_t kConfirmEvery = 256 * 1024;

  // Asks the reader's side to confirm that everything handed over so far has arrived; calls done
  // on the main thread once it has (or once it never will: the reader is gone).
  using TConfirm = std::function<void(std::function<void()> done)>;

  // The engine's end of content, whose producer has started. The producer ends when the content
  // does, when the reader closes its end (the engine is done or gave up), or at StopAll. Null
  // when no pipe or thread can be had, or after StopAll. Without confirm, reads are
  // paced by the engine alone.
  static TGObjectPtr<GInputStream> Start(std::shared_ptr<TDeferredContent> content, TConfirm confirm = {});

  // Runs content's producer on the calling thread, writing through write; counted as a running
  // producer, so that StopAll ends it too. False when it did not run to its end (stopped, or
  // write threw).
  static bool ProduceHere(const TDeferredContent& content, const TDeferredContent::TWrite& write);

  // Ends every producer and waits for its thread; later Starts give nothing. Called before
  // what the producers read (the archive) goes, at the end of the program.
  static void StopAll();

  // Producers running now.
  static std::size_t Running();
};

}  // namespace tolvane
