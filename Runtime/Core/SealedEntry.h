// Sealed entries: the content of a protected publication, encrypted and authenticated with the
// key that only the password gives (Runtime/Core/AccessPassword.h), in chunks that open one by
// one, so that a reader can start in the middle of a large video without opening what comes
// before it. The archive stores a sealed entry as it is (Stored, no ZIP encryption):
//
//   header, 48 bytes:
//     0  8  magic "TVNSEAL1"
//     8  1  method: 0 the file's own bytes, 8 the file compressed with raw Deflate, 93 the
//           file as zstd frames (the compact form, Runtime/Core/ZstdFrames.h)
//     9  1  log2 of the chunk size (12..24; the packer writes 16: 64 KiB)
//    10  6  zero
//    16  8  size of the file (little-endian)
//    24  8  size of the sealed stream: the file's bytes, or its Deflate or zstd stream
//    32 16  random nonce prefix, new for every entry
//   then the stream in chunks of the chunk size (the last one shorter, never empty unless the
//   stream is; an empty stream is one empty chunk), each sealed with XChaCha20-Poly1305 (IETF):
//     ciphertext (as long as the chunk) followed by its 16-byte tag;
//     nonce: the 16-byte prefix, then the chunk's index as 8 bytes little-endian;
//     additional data: the 48 header bytes, one byte 1 for the last chunk and 0 for the others,
//     then the entry's name as the archive stores it (UTF-8).
// The entry is exactly 48 + stream size + 16 x chunk count bytes. A chunk that was changed,
// moved, taken from another entry or another publication, a header that was changed, or an
// entry cut short fails to open: it is damaged, and none of it is handed out.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "Runtime/Core/AccessPassword.h"
#include "Runtime/Core/EntrySealer.h"
#include "Runtime/Core/ZipReader.h"
#include "Runtime/Core/ZstdFrames.h"

namespace tolvane {

class TSealedEntry {
public:
  // One layout for both sides: the writer's constants are the reader's.
  static constexpr std::size_t kHeaderSize = TEntrySealer::kHeaderSize;
  static constexpr std::size_t kTagSize = TEntrySealer::kTagSize;
  static constexpr unsigned kChunkShift = TEntrySealer::kChunkShift;

  // The bytes to store for the file plain as the entry called name, sealed whole (the packer
  // seals in pieces with TEntrySealer). compress: Deflate the file first when that makes it at
  // least an eighth smaller.
  static std::string Seal(std::string_view name, std::string_view plain, const TContentKey& key, bool compress = true);

  // Reads the header of the stored bytes of the entry called name (kept, not copied). Ok, or
  // Damaged when they are not a sealed entry of exactly the size the header states, or
  // WrongPassword when key is not set.
  TExtractResult Open(std::span<const std::uint8_t> stored, std::string_view name, const TContentKey& key);

  std::uint64_t Size() const { return FSize; }
  bool Compressed() const { return FMethod != 0; }
  bool Zstd() const { return FMethod == kZstdMethod; }
  // The archive's dictionary, for a zstd stream whose frames name it.
  void SetDictionary(std::shared_ptr<const TZstdDictionary> dictionary) { FDictionary = std::move(dictionary); }
  std::size_t ChunkSize() const { return std::size_t{1} << FShift; }
  std::uint64_t Chunks() const { return FChunks; }

  // Opens chunk index into out (room for ChunkSize bytes) and sets n to its length; false when
  // the chunk does not authenticate (out then holds nothing usable).
  bool OpenChunk(std::uint64_t index, std::uint8_t* out, std::size_t& n) const;

  // The whole file at stream's position (the stream grows as needed). On any failure the stream
  // is as it was: a damaged entry yields nothing.
  TExtractResult ExtractTo(TMemoryStream& stream) const;

  // The file's bytes from offset to its end, handed to sink chunk by chunk as they are opened.
  // A stored file starts at the chunk that holds offset (nothing before it is opened); a
  // compressed one is decoded from its start. A failing chunk ends it as Damaged and none of its
  // bytes reach sink. Exceptions thrown by sink pass through.
  TExtractResult ReadFrom(std::uint64_t offset, const TZipReader::TChunkSink& sink) const;

private:
  TExtractResult ReadZstdFrom(std::uint64_t offset, const TZipReader::TChunkSink& sink, std::uint8_t* chunk,
                              std::uint8_t* out) const;

  std::span<const std::uint8_t> FStored;
  std::string FAd;  // header, last-chunk byte, name
  TContentKey FKey;
  std::shared_ptr<const TZstdDictionary> FDictionary;
  std::uint64_t FSize = 0, FStream = 0, FChunks = 0;
  unsigned FShift = kChunkShift;
  std::uint8_t FMethod = 0;
};

}  // namespace tolvane
