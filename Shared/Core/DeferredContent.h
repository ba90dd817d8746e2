// Content made when it is read rather than held: a large archive entry is decoded chunk by chunk
// as the engine takes it, so that neither the main thread nor memory has to carry it whole.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace tolvane {

struct TDeferredContent {
  using TWrite = std::function<void(std::span<const std::uint8_t>)>;
  // The number of bytes Produce will write, when the archive can back the size its directory
  // declares; otherwise none, and the reader takes whatever comes.
  std::optional<std::uint64_t> Length;
  // Writes the content in order through write, on whatever thread runs it; write may block
  // (the reader is behind) or throw (the reader is gone), and what it throws passes through.
  // A fault in the data ends the content early.
  std::function<void(const TWrite& write)> Produce;
  // When set, the same content from offset on, as Produce writes it but without the bytes
  // before offset (nothing when offset is at or past the end): a reader that seeks (the media
  // path's ranges) starts there instead of at the beginning.
  std::function<void(std::uint64_t offset, const TWrite& write)> ProduceFrom;
};

}  // namespace tolvane
