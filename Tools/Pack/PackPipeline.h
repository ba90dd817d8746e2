// Packs many entries at the speed of every core in bounded memory: worker threads read,
// compress and encrypt (or seal) entries and pieces of long ones in parallel, and the calling
// thread writes the results to the archive in the given order as they come in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Runtime/Core/AccessPassword.h"
#include "Tools/Pack/CompactForm.h"
#include "Tools/Pack/Deflate.h"
#include "Tools/Pack/ZipWriter.h"

namespace tolvane {

// One entry: a file read from Path, or (when Path is empty) the bytes of Bytes.
struct TPackEntry {
  std::string Name;
  std::filesystem::path Path;
  std::string Bytes;
  std::time_t MTime = 0;
};

struct TPackOptions {
  int Level = kPackLevel;
  unsigned Threads = 0;  // 0: one per core
  // Entries up to this size are compressed whole (libdeflate); longer ones in pieces of this
  // size, several at once, joined into one stream.
  std::size_t PieceSize = 4u << 20;
  // Bytes of read and compressed data in flight at once; one piece is always let through.
  std::size_t MemoryBudget = 40u << 20;
  // Files of this size and more are started first, the largest first, ahead of their turn in
  // the archive, within half the budget again: a long file near the end would otherwise be
  // compressed last, on one worker, while the others wait.
  std::uint64_t AheadFrom = 1u << 20;
  TZipWriter::TEntryOptions Entry;
  // Set (pack --compact): texts are zstd frames against its dictionary (Tools/Pack/EntryCompressor).
  std::shared_ptr<const TCompactForm> Compact;
  // The entries' sizes when the caller has just looked at the files (one for each entry, in
  // order), so that the workers start without a look at each file again; a file that has
  // changed since is refused as it is read. Null: the files are looked at here.
  const std::vector<std::uint64_t>* Sizes = nullptr;
  // Set (a protected publication): every entry is sealed with this key and stored as it is,
  // without ZIP encryption; Entry's method and cipher do not apply. A long file is compressed
  // or not as its first piece decides. Stored, its pieces are sealed on the workers; compressed,
  // its Deflate stream waits in an unnamed temporary file in SpillFolder (empty: the system's
  // temporary folder) until the stream's size, which every chunk's seal covers, is known.
  const TContentKey* SealKey = nullptr;
  std::filesystem::path SpillFolder;
  // Called on a worker with a whole entry's bytes (by its position in entries) just before it
  // is compressed, on several threads at once: the closing check reads the pages there, so that
  // no file is read twice. Not called for a long entry, which is read in pieces.
  std::function<void(std::size_t, std::string_view)> WholeRead;
  // Called on the writing thread with the content bytes written so far (files' own sizes),
  // after each whole entry and each piece of a long one: a progress line moves inside a big file.
  std::function<void(std::uint64_t)> BytesWritten;
};

// Writes every entry to writer in order. A file is read once, in pieces; one that changes
// size while it is packed, or cannot be read, stops the packing with std::runtime_error
// ("cannot read PATH: reason", "PATH changed while it was packed"), after which writer holds
// a partial archive. progress (may be empty) is called on this thread with the number of
// entries written so far.
void PackEntries(TZipWriter& writer, const std::vector<TPackEntry>& entries, const TPackOptions& options,
                 const std::function<void(std::size_t)>& progress);

}  // namespace tolvane
