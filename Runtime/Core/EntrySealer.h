// Writes sealed entries (the format is described in SealedEntry.h) in pieces: once the file's and
// the stream's sizes are known the header is fixed, and from then on any run of whole chunks can
// be sealed on any thread and in any order. The packer seals the pieces of a large file on
// several cores that way, and the result is the same entry a whole-file seal writes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Runtime/Core/AccessPassword.h"

namespace tolvane {

class TEntrySealer {
public:
  static constexpr std::size_t kHeaderSize = 48;
  static constexpr std::size_t kTagSize = 16;
  static constexpr unsigned kChunkShift = 16;
  static constexpr std::size_t kChunkSize = std::size_t{1} << kChunkShift;

  // An entry called name (as the archive stores it) holding a file of size bytes as a stream of
  // streamSize bytes: the file itself (method 0), its raw Deflate stream (8) or its zstd frames
  // (93). The nonce prefix is new and random.
  TEntrySealer(std::string_view name, const TContentKey& key, std::uint64_t size, std::uint64_t streamSize,
               std::uint8_t method);

  // Whether a stream of compressed bytes is worth storing for a file of size bytes: it saves an
  // eighth (smaller gains cost readers more than they save).
  static bool WorthCompressing(std::uint64_t size, std::uint64_t compressed);
  // The bytes a stream of streamSize bytes takes sealed: header, stream and one tag per chunk.
  static std::uint64_t SealedSize(std::uint64_t streamSize);

  const std::string& Header() const { return FHeader; }
  std::uint64_t Chunks() const { return FChunks; }
  std::uint64_t SealedSize() const { return SealedSize(FStream); }

  // Seals stream bytes that start at the start of chunk first and appends them to out: whole
  // chunks, except that the stream's last chunk may be shorter. Throws std::logic_error when the
  // bytes do not lie so in the stream. Safe to call from several threads at once.
  void SealChunks(std::uint64_t first, std::string_view stream, std::string& out) const;

private:
  std::string FHeader;
  std::string FAd;  // header, last-chunk byte, name
  TContentKey FKey;
  std::uint64_t FStream = 0, FChunks = 0;
};

}  // namespace tolvane
