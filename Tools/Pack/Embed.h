// Puts a publication archive into a copy of the runtime:
//   [runtime image][archive][length: 8 bytes little-endian]["TVNDATA\0"]
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "Tools/Pack/ZipWriter.h"

namespace tolvane {

// The runtime's own image (any payload it carries is dropped, never stacked) followed by
// archive and the trailer. Throws std::runtime_error when the runtime's trailer is damaged
// (its length does not fit), since its image cannot then be told from its payload.
std::string EmbedPayload(std::span<const std::uint8_t> runtimeImage, std::string_view archive);

// The same program written in one pass, the archive streamed in through Write (the archive
// need never be in memory as a whole): under a temporary name in the target's folder, renamed
// over path by Commit, so a reader never sees half a program and a failed pack leaves the old
// one alone. The constructor throws like EmbedPayload, and every call throws
// std::runtime_error ("cannot write PATH: reason") when writing fails.
class TProgramFile final : public TByteSink {
public:
  TProgramFile(const std::string& path, std::span<const std::uint8_t> runtimeImage);
  ~TProgramFile() override;  // removes the temporary file unless committed
  TProgramFile(const TProgramFile&) = delete;
  TProgramFile& operator=(const TProgramFile&) = delete;

  void Write(std::string_view archiveBytes) override;
  // Appends the trailer, sets mode 0755, syncs and renames the file into place.
  void Commit();
  std::uint64_t ArchiveSize() const { return FArchiveSize; }

private:
  void Flush();
  void WriteOut(std::string_view bytes);
  [[noreturn]] void Fail(int err);

  std::string FPath, FTemp;
  int FFd = -1;
  std::string FBuffer;
  std::uint64_t FArchiveSize = 0;
  std::uint64_t FWritten = 0, FWrittenBack = 0;  // bytes in the file; of them, handed to the disk
};

// Writes bytes to path through a temporary file in the same folder and a rename, so a reader
// never sees half a program and a runtime can be packed onto itself; mode 0755. Returns an
// empty string on success, otherwise what went wrong ("cannot write PATH: reason").
std::string WriteExecutableFile(const std::string& path, std::string_view bytes);

// The same for any file, with the given mode.
std::string WriteFileReplacing(const std::string& path, std::string_view bytes, unsigned mode);

}  // namespace tolvane
