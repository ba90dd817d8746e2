// Bytes of an open file read by position (pread). The archive's directory and the entries read
// whole are read this way from the program's file: the process then holds only the bytes it
// asked for, where a fault on the file's mapping brings the neighbouring pages in with it (the
// kernel maps up to 64 KiB around each fault, and keeps them counted as the program's memory).
#pragma once

#include <cstdint>
#include <span>

namespace tolvane {

struct TFileRange {
  int Fd = -1;               // not owned; -1: no file, the bytes are in memory only
  std::uint64_t Offset = 0;  // of the range's first byte in the file

  bool IsFile() const { return Fd >= 0; }
  // Reads to.size() bytes from at (counted from Offset); returns how many were read, fewer
  // only at the file's end or when the system cannot read it.
  std::size_t Read(std::uint64_t at, std::span<std::uint8_t> to) const;
};

}  // namespace tolvane
