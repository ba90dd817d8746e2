// Field readers and constants of the ZIP format shared by the archive reader's directory and
// extraction code (internal to the reader).
#pragma once

#include <cstdint>

namespace tolvane::zipformat {

inline std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint64_t Le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(Le32(p)) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}

constexpr std::uint32_t kLocalSig = 0x04034b50;

// General-purpose flags.
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kFlagStrong = 0x0040;
constexpr std::uint16_t kFlagUtf8 = 0x0800;

// What the reader found wrong with a directory record.
constexpr std::uint8_t kBadName = 1;    // bit 11 set but the name is not UTF-8: never found by name
constexpr std::uint8_t kBadRecord = 2;  // a Zip64 size or offset is missing: cannot be extracted

}  // namespace tolvane::zipformat
