// The publication payload appended to the runtime executable:
//   [ELF image][ZIP archive][length: 8 bytes little-endian]["TVNDATA\0"]
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "Runtime/Core/FileRange.h"
#include "Runtime/Core/OpenResult.h"

namespace tolvane {

inline constexpr char kPayloadMagic[8] = {'T', 'V', 'N', 'D', 'A', 'T', 'A', '\0'};
inline constexpr std::size_t kPayloadTrailerSize = 16;

// A file mapped read-only for the lifetime of the object, and kept open to be read by position
// too (see TFileRange).
class TMappedFile {
public:
  TMappedFile() = default;
  ~TMappedFile();
  TMappedFile(const TMappedFile&) = delete;
  TMappedFile& operator=(const TMappedFile&) = delete;
  TMappedFile(TMappedFile&& other) noexcept;
  TMappedFile& operator=(TMappedFile&& other) noexcept;

  // Maps the file at path, replacing any earlier mapping: Ok (an empty file maps to no bytes)
  // or Failed naming the path and the system's reason, with nothing mapped.
  TOpenResult Open(const std::string& path);
  std::span<const std::uint8_t> Bytes() const { return {FData, FSize}; }
  // The file from offset on, read by position; no file when nothing is mapped.
  TFileRange Range(std::uint64_t offset) const { return {FData ? FFd : -1, offset}; }

private:
  void Close();

  const std::uint8_t* FData = nullptr;
  std::size_t FSize = 0;
  int FFd = -1;
};

struct TPayload {
  enum class TStatus { Ok,
                       Empty,
                       NoMagic,
                       BadLength };
  TStatus Status = TStatus::NoMagic;
  std::span<const std::uint8_t> Archive;  // the archive bytes (Ok only)
  std::uint64_t ImageSize = 0;            // bytes before the payload (Ok and Empty)
};

// Finds the payload at the end of an executable's bytes.
TPayload LocatePayload(std::span<const std::uint8_t> file);
// The same with the file's last kPayloadTrailerSize bytes given apart (read by position), so
// that nothing of file itself is read.
TPayload LocatePayload(std::span<const std::uint8_t> file, std::span<const std::uint8_t, kPayloadTrailerSize> trailer);

}  // namespace tolvane
