// Reads a ZIP archive in place (stored, Deflate and zstd entries, traditional encryption, data
// descriptors, Zip64) with the publication's name rules. Never throws from lookups or
// extraction. Threads: once the archive is open and its key set, the const calls (lookups,
// Extract, ExtractInChunks, OpenReader, OpenSealed) may run on several threads at once, as the
// streaming responses and the media path do, and each reader they give may be used on a thread
// of its own; the cipher states that readers note are shared under a lock. Open, SetSealed and
// SetContentKey change the reader and must not overlap any other call.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Runtime/Core/AccessPassword.h"
#include "Runtime/Core/FileRange.h"
#include "Runtime/Core/OpenResult.h"
#include "Runtime/Core/PublicationStore.h"
#include "Shared/Core/MemoryStream.h"

namespace tolvane {

namespace zipformat {
struct TEntryData;
struct TCipherPoints;
struct TDictionarySlot;
}  // namespace zipformat
class TSealedEntry;
class TZstdDictionary;

// How a Deflate entry is decoded. Fastest decrypts the entry whole and inflates it in one
// piece (libdeflate) when its size is known, and falls back to Streaming whenever that does not
// give every declared byte with the right CRC-32, so that a failing entry yields exactly what
// Streaming yields. Streaming (ISA-L, chunk by chunk) is the reference both must match.
enum class TInflatePath { Fastest,
                          Streaming };

class TZipReader final : public TPublicationStore {
public:
  explicit TZipReader(std::string password);
  ~TZipReader() override;
  TZipReader(TZipReader&&) noexcept;

  // Reads the central directory of bytes, which are kept (not copied) and must outlive the
  // reader. Bytes before the archive (a self-extractor stub) are allowed. When file holds the
  // same bytes (the mapped program file), the directory, the entries' headers and every entry
  // decoded whole are read from it by position, and only larger entries read in chunks touch
  // the bytes themselves; file must outlive the reader too. Returns Ok, or
  // Failed saying what is wrong ("not a ZIP archive: ..."); the reader is then closed. A bad entry (a bit-11 name that is not UTF-8, a broken Zip64 field) does not fail
  // the archive: it stays in the list but cannot be found by name.
  TOpenResult Open(std::span<const std::uint8_t> bytes, TFileRange file = {});
  bool IsOpen() const;

  int Count() const;
  // Decoded name (UTF-8) of the entry at index, in central-directory order; "" out of range.
  const std::string& Name(int index) const;
  std::uint64_t UncompressedSize(int index) const;
  // Where the entry's stored bytes begin (its local header, from the start of the bytes) and
  // how many the directory says they take: entries of a sound archive never share them.
  std::pair<std::uint64_t, std::uint64_t> StoredExtent(int index) const;
  // The CRC-32 the central directory gives for the entry; 0 out of range.
  std::uint32_t Crc(int index) const;

  // Index of the entry called name, or -1: the entry of exactly that name; else one whose name
  // differs only in the letter case of ASCII letters (everything else exact). Of two matches
  // of the same kind, the later.
  int FindFile(std::string_view name) const override;
  // Appends the entry's bytes to stream at its position; absent, empty and failing entries
  // write what the archive rules say and raise nothing: a wrong password writes nothing, a
  // damaged or truncated entry what was decoded before the fault, a CRC mismatch every byte.
  // Pages are served that way; anything handed on whole (saved, started, played) goes through
  // Extract and its result instead.
  void ExtractToStream(std::string_view name, TMemoryStream& stream) const;
  // The same for one entry, saying how it went; also never throws (memory that cannot be had
  // for a size the directory claims counts as damaged data).
  TExtractResult Extract(int index, TMemoryStream& stream, TInflatePath path) const;
  TExtractResult Extract(int index, TMemoryStream& stream) const override {
    return Extract(index, stream, TInflatePath::Fastest);
  }

  using TChunkSink = tolvane::TChunkSink;
  // Hands the entry's bytes to sink in order as they are decoded: together the same bytes, and
  // the same result, as Extract into an empty stream. An entry of at most wholeBuffer bytes is
  // decoded in one piece (the fastest way, holding it in memory); a larger one in chunks, with
  // a few chunks of memory whatever its size. Exceptions thrown by sink pass through.
  // Every decoder (stored, Deflate, and any later kind of entry) sits behind this one call, so
  // that a reader on another thread streams whatever the archive holds.
  TExtractResult ExtractInChunks(int index, const TChunkSink& sink, std::uint64_t wholeBuffer) const;

  // A protected publication: every entry but the settings entry "tv-config" is sealed
  // (Runtime/Core/SealedEntry.h) and goes through the same calls above, opened chunk by chunk
  // with the content key. Until the key is given they yield WrongPassword; an entry that is not
  // sealed, or fails to open, yields Damaged and writes nothing.
  void SetSealed(bool sealed) { FSealed = sealed; }
  void SetContentKey(const TContentKey& key);
  bool IsSealed(int index) const override;
  // The sealed entry at index, ready to be read from any offset (seeking opens only the chunks
  // from there on). It refers to the archive's bytes and holds its own copy of the key.
  TExtractResult OpenSealed(int index, TSealedEntry& entry) const;

  // Stored entries read from the offset. An encrypted one decrypts, and drops, the bytes before
  // it (the cipher is a chain from the entry's start), from the nearest point a reading of that
  // entry already passed: the cipher's state is noted every MiB, so that only the first seek
  // that far costs the way there. Deflate and zstd entries are decoded from the start and drop
  // the bytes before the offset; sealed entries open only the chunks from the offset on. Reading from 0
  // checks the CRC-32 as Extract does; a later offset cannot.
  std::unique_ptr<TEntryReader> OpenReader(int index) const override;

  // The entry's declared uncompressed size when the archive can back it: a stored entry whose
  // bytes the archive holds whole, a Deflate entry whose data could expand that far (at most
  // 1032:1), a zstd entry likewise (kMaxZstdRatio). None otherwise, and for entries that cannot be decoded at all: such a claim must
  // not make anyone reserve memory or promise a length.
  std::optional<std::uint64_t> BackedSize(int index) const;

  // Bytes of heap and object memory the directory and the name index take (for measurement).
  std::size_t IndexMemory() const;

  // The dictionary of the compact form's zstd entries (Runtime/Core/ZstdFrames.h), read from its
  // entry at the first use and kept; null when the archive has none or it cannot be read (its
  // entries then yield Damaged).
  std::shared_ptr<const TZstdDictionary> Dictionary() const;

private:
  struct Entry {
    std::uint64_t LocalOffset;     // of the local header, from the start of the bytes
    std::uint64_t CompressedSize;  // as the central directory says (encryption header included)
    std::uint64_t UncompressedSize;
    std::uint32_t Crc;
    std::uint32_t Hash;  // of the ASCII-folded name under FIndexKey, for the index
    std::uint16_t Flags;
    std::uint16_t Method;
    std::uint8_t State;  // kBadName / kBadRecord bits
    // The entry before this one whose name folds the same (entry index + 1; 0: none), so that a
    // lookup finds the exact name among names that differ only in letter case.
    std::uint32_t SameFolded = 0;
    std::string Name;
  };
  // Checks the entry and its local header and reads the encryption header: Ok when the data
  // can be decoded, otherwise the result to report. With held, an entry of at most
  // kReadWholeUpTo stored bytes is read from the file into it and decoded from there.
  TExtractResult OpenEntryData(int index, zipformat::TEntryData& data, std::vector<std::uint8_t>* held = nullptr) const;
  TExtractResult OpenSealed(int index, TSealedEntry& entry, std::vector<std::uint8_t>* held) const;

  // to.size() bytes of the archive from at, from the file or the bytes; false when the archive
  // does not hold them all.
  bool Copy(std::uint64_t at, std::span<std::uint8_t> to) const;
  // n bytes from at: the bytes themselves, or read from the file into held (fewer when the
  // file does not give them all).
  std::span<const std::uint8_t> View(std::uint64_t at, std::size_t n, std::vector<std::uint8_t>& held) const;

  std::uint32_t ReadEntries(std::span<const std::uint8_t> cd, std::uint64_t expected, std::uint64_t archiveStart,
                            std::string& error);
  void BuildIndex();
  void ForgetCipherPoints();

  std::string FPassword;
  std::span<const std::uint8_t> FBytes;
  TFileRange FFile;
  std::vector<Entry> FEntries;
  std::vector<std::uint32_t> FIndex;         // open addressing over the folded names: entry index + 1
  std::array<std::uint8_t, 16> FIndexKey{};  // drawn at random for each archive opened
  bool FOpen = false;
  bool FSealed = false;
  TContentKey FContentKey;
  // Where encrypted stored entries can be read on from (shared by every reader of the archive).
  std::shared_ptr<zipformat::TCipherPoints> FCipherPoints;
  std::shared_ptr<zipformat::TDictionarySlot> FDictionary;
};

}  // namespace tolvane
