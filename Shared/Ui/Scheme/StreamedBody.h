// Deferred content handed to the engine as it is made: a thread of its own produces the bytes
// into one end of a local socket pair, and the engine reads the other end from its main loop as
// a pollable stream. The socket's buffer bounds what is produced ahead of the reader, so a
// response of any size costs about kInFlight bytes, and the main thread never decodes.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <memory>

#include "Shared/Core/DeferredContent.h"
#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {

class TStreamedBody {
public:
  TStreamedBody() = delete;

  // What the kernel holds for a response between its producer and the engine.
  static constexpr int kInFlight = 256 * 1024;

  // The engine's end of content, whose producer has started. The producer ends when the content
  // does, when the reader closes its end (the engine is done or gave up), or at StopAll. Null
  // when no socket pair or thread can be had, or after StopAll.
  static TGObjectPtr<GInputStream> Start(std::shared_ptr<TDeferredContent> content);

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
