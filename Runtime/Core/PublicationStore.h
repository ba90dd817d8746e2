// Where a publication's files come from: the archive of a packed publication (TZipReader) or,
// while its author previews it, the site folder itself (TFolderStore). Request resolution,
// templates and file actions speak only this interface, so a preview finds and serves exactly
// what the packed publication would.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "Shared/Core/MemoryStream.h"

namespace tolvane {

// How an extraction went. Only Ok and Empty mean the stream holds the whole entry; every other
// result must be looked at, so discarding one is a compile-time warning.
enum class [[nodiscard]] TExtractResult{Ok, Absent, Empty, WrongPassword, Damaged, CrcMismatch, Unsupported};
const char* ToString(TExtractResult result);

// Receives an entry's bytes in order, a chunk at a time (at most 64 KiB each).
using TChunkSink = std::function<void(std::span<const std::uint8_t>)>;

// One entry, opened to be read from any offset: large media are played and sought without
// holding the entry whole. A reader is read-only and may be used on any thread, by several at
// once; it does not follow later changes to the store's list (a rescan), only the data it
// refers to must stay (an archive's bytes outlive its readers).
class TEntryReader {
public:
  virtual ~TEntryReader() = default;
  // The size the store states for the entry (a directory's claim; only a guide for choosing
  // how to serve it).
  virtual std::uint64_t StatedSize() const = 0;
  // The entry's size when the store can back it (the bytes are there, or a compressed entry
  // could expand that far); none when it is only a claim, which must not make anyone reserve
  // memory or promise a length.
  virtual std::optional<std::uint64_t> Length() const = 0;
  // Hands the entry's bytes from offset to its end to sink, in order. Ok when every byte came;
  // an offset at or past the end hands nothing and is Ok. A fault in the data ends it where
  // the fault was found and says so; no byte of a sealed chunk that does not open reaches sink.
  // Exceptions thrown by sink pass through (a reader that goes away ends the reading).
  virtual TExtractResult ReadFrom(std::uint64_t offset, const TChunkSink& sink) const = 0;
};

class TPublicationStore {
public:
  virtual ~TPublicationStore() = default;

  // Index of the entry called name (the whole archive path, root folder included), or -1: the
  // entry of exactly that name, else one whose name differs only in the letter case of ASCII
  // letters (everything else exact, "/" and "\" apart); of two matches of the same kind, the
  // later. Never throws.
  virtual int FindFile(std::string_view name) const = 0;
  // Appends the entry's bytes to stream at its position and says how it went; a failing entry
  // leaves what was read before the failure. Never throws.
  virtual TExtractResult Extract(int index, TMemoryStream& stream) const = 0;
  // A sealed entry of a protected publication: one that does not open whole is never served in
  // part.
  virtual bool IsSealed(int /*index*/) const { return false; }
  // The entry at index opened for reading from any offset; nullptr when it cannot be opened so
  // (absent, empty, a wrong password, a header that is damaged): Extract then says why. Never
  // throws.
  virtual std::unique_ptr<TEntryReader> OpenReader(int /*index*/) const { return nullptr; }

  // FindFile, then Extract; an absent or failing entry raises nothing.
  void ExtractToStream(std::string_view name, TMemoryStream& stream) const;
};

}  // namespace tolvane
