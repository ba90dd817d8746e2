// The answer to one request of the private scheme, as the protocol event hands it to whoever
// serves it (the engine's scheme handler, the media server): the content and the archive path
// it is served as.
#pragma once

#include <memory>
#include <string>

#include "Shared/Core/DeferredContent.h"
#include "Shared/Core/MemoryStream.h"

namespace tolvane {

struct TServedContent {
  // The archive path the content was read from, when it came from one: the response is typed
  // by it, so the type always follows the entry that is served.
  std::string Name;
  // The content when it is held whole; empty (and not the content) when Deferred is set.
  TMemoryStream Bytes;
  // Set when the content is made as it is read (a large entry) instead of held.
  std::shared_ptr<TDeferredContent> Deferred;
  // Set when the address names a folder without its final slash, as web servers answer: the
  // address (a whole URL) to send the engine to instead. Empty otherwise.
  std::string MovedTo;
};

}  // namespace tolvane
