// Reads a ZIP archive in place (stored and Deflate entries, traditional encryption, data
// descriptors, Zip64) with the publication's name rules. Not thread-safe; never throws from
// lookups or extraction.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Core/MemoryStream.h"

namespace tolvane {

enum class TExtractResult { Ok, Absent, Empty, WrongPassword, Damaged, CrcMismatch, Unsupported };
const char* ToString(TExtractResult result);

class TZipReader {
public:
  explicit TZipReader(std::string password);

  // Reads the central directory of bytes, which are kept (not copied) and must outlive the
  // reader. Returns an empty string on success, otherwise what is wrong ("not a ZIP archive: ...").
  std::string Open(std::span<const std::uint8_t> bytes);
  bool IsOpen() const;

  int Count() const;
  // Decoded name (UTF-8) of the entry at index, in central-directory order.
  const std::string& Name(int index) const;
  std::uint64_t UncompressedSize(int index) const;

  // Index of the entry called name (ASCII letters without regard to case, everything else
  // exact; the later of two matches), or -1.
  int FindFile(std::string_view name) const;
  // Appends the entry's bytes to stream at its position; absent, empty and failing entries
  // write what the archive rules say and raise nothing.
  void ExtractToStream(std::string_view name, TMemoryStream& stream) const;
  // The same for one entry, saying how it went.
  TExtractResult Extract(int index, TMemoryStream& stream) const;

private:
  struct Entry;
  struct Index;
  std::string FPassword;
  std::span<const std::uint8_t> FBytes;
  std::vector<Entry> FEntries;   // defined in ZipReader.cpp
  std::vector<std::uint32_t> FIndex;  // hash index over the folded names, built once in Open
  bool FOpen = false;
};

}  // namespace tolvane
