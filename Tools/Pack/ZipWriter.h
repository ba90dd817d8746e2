// Writes a publication archive the way the authoring tool does: Deflate with general-purpose
// bit 1 ("maximum"), bit 3 with a signed data descriptor, the time check byte, version made
// by 0x0015 and needed 21, every entry under traditional encryption with the archive password.
// Names are UTF-8; bit 11 is set on names with a byte above 0x7F. Zip64 records are written
// only where a count, size or offset does not fit in the classic fields.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class TZipWriter {
public:
  enum class TMethod { Deflate, Stored };
  struct TEntryOptions {
    TMethod Method = TMethod::Deflate;
    bool Encrypt = true;      // false only for tests of unencrypted archives
    bool ForceZip64 = false;  // Zip64 extra fields even when the sizes fit (tests)
    // When set, the entry stores Transform(name, bytes) as it is (Stored, no ZIP encryption)
    // instead of compressing and encrypting bytes: the sealed entries of a protected publication.
    std::function<std::string(std::string_view name, std::string_view bytes)> Transform;
  };

  explicit TZipWriter(std::string password);

  // Compresses and encrypts bytes at once; mtime is stored as local MS-DOS time (1980 at the
  // earliest). Throws std::runtime_error when compression fails or after Finish.
  void Add(std::string name, std::string_view bytes, std::time_t mtime);
  void Add(std::string name, std::string_view bytes, std::time_t mtime, const TEntryOptions& options);

  // Writes a Zip64 end record even when the classic one would do (tests).
  void SetForceZip64End(bool force) { FForceZip64End = force; }
  // Bytes written so far (local headers and data).
  std::size_t Size() const { return FOut.size(); }
  int Count() const { return static_cast<int>(FCentral.size()); }

  // Appends the central directory and the end records and returns the whole archive; the
  // writer is empty afterwards.
  std::string Finish();

private:
  struct Central {
    std::string Name;
    std::uint16_t Flags, Method, Time, Date, Needed;
    std::uint32_t Crc;
    std::uint64_t CompressedSize, UncompressedSize, LocalOffset;
    bool Zip64;
  };
  std::string FPassword;
  std::string FOut;
  std::vector<Central> FCentral;
  bool FForceZip64End = false;
  bool FFinished = false;
};

}  // namespace tolvane
