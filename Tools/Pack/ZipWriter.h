// Writes a publication archive the way the authoring tool does: Deflate with general-purpose
// bit 1 ("maximum"), bit 3 with a signed data descriptor, the time check byte, version made
// by 0x0015 and needed 21, every entry under traditional encryption with the archive password.
// Names are UTF-8; bit 11 is set on names with a byte above 0x7F. Zip64 records are written
// only where a count, size or offset does not fit in the classic fields.
//
// Two ways to use it: Add() compresses and encrypts a whole entry at once (small entries,
// tests); BeginEntry/EntryData/EndEntry write an entry in pieces that someone else has
// compressed and encrypted (TPackPipeline streams every file that way, so an entry never has
// to be in memory as a whole).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Where the archive's bytes go, in order. Write throws std::runtime_error on failure.
class TByteSink {
public:
  virtual ~TByteSink() = default;
  virtual void Write(std::string_view bytes) = 0;
};

// What the writer knows of an entry when its cipher is made.
struct TEntryInfo {
  std::string_view Name;
  std::uint16_t DosTime = 0;  // MS-DOS time of the local header (the check byte's source)
  std::uint16_t Method = 8;   // 8 Deflate, 0 stored, 93 zstd
};

// Encrypts one entry's stored bytes as they stream by, in order. One object per entry; it
// may run on any thread, but one entry's calls come from one thread at a time.
class TEntryCipher {
public:
  virtual ~TEntryCipher() = default;
  // General-purpose flag bits this cipher sets (bit 0 for any encryption).
  virtual std::uint16_t Flags() const { return 0x0001; }
  // The method written in the headers for an entry compressed with method (a cipher that
  // wraps the method, with the real one in an extra field, changes it).
  virtual std::uint16_t HeaderMethod(std::uint16_t method) const { return method; }
  // Extra field bytes (id, size, data) for both headers; empty for none.
  virtual std::string ExtraField() const { return {}; }
  // Bytes written before and after the data (counted in the compressed size).
  virtual std::string Header() = 0;
  virtual std::string Trailer() { return {}; }
  virtual std::size_t Overhead() const = 0;                   // Header() + Trailer() sizes
  virtual void Apply(std::uint8_t* data, std::size_t n) = 0;  // in place
};

class TZipWriter {
public:
  enum class TMethod { Deflate,
                       Stored,
                       Zstd };  // method 93: the compact form (pack --compact)
  using TCipherFactory = std::function<std::unique_ptr<TEntryCipher>(const TEntryInfo&)>;
  struct TEntryOptions {
    TMethod Method = TMethod::Deflate;
    bool Encrypt = true;      // false only for tests of unencrypted archives
    bool ForceZip64 = false;  // Zip64 extra fields even when the sizes fit (tests)
    // When set, the entry stores Transform(name, bytes) as it is (Stored, no ZIP encryption)
    // instead of compressing and encrypting bytes: the sealed entries of a protected publication.
    std::function<std::string(std::string_view name, std::string_view bytes)> Transform = nullptr;
  };

  // The archive is kept in memory and returned by Finish().
  explicit TZipWriter(std::string password);
  // The archive goes to sink as it is written (sink must outlive the writer); Finish()
  // returns an empty string.
  TZipWriter(std::string password, TByteSink& sink);
  ~TZipWriter();
  TZipWriter(const TZipWriter&) = delete;
  TZipWriter& operator=(const TZipWriter&) = delete;

  // Compresses and encrypts bytes at once; mtime is stored as local MS-DOS time (1980 at the
  // earliest). Throws std::runtime_error when compression fails or after Finish.
  void Add(std::string name, std::string_view bytes, std::time_t mtime);
  void Add(std::string name, std::string_view bytes, std::time_t mtime, const TEntryOptions& options);

  // Chooses the cipher of each encrypted entry; a factory that returns null, or none, leaves
  // the entry to traditional encryption with the password. Set before the first entry.
  void SetCipherFactory(TCipherFactory factory) { FCipherFactory = std::move(factory); }

  // The cipher for an entry under options (null when it is not encrypted). Safe to call from
  // any thread while the writer works.
  std::unique_ptr<TEntryCipher> MakeCipher(std::string_view name, std::time_t mtime,
                                           const TEntryOptions& options) const;

  // An entry written in pieces: the local header (sizeHint, the uncompressed size as far as
  // it is known, decides whether Zip64 fields are needed), then every stored byte (cipher
  // header, compressed and encrypted data, cipher trailer) through EntryData, then the data
  // descriptor. EndEntry throws when the sizes outgrew what the header allowed (a file that
  // grew while it was packed). cipher is the entry's own from MakeCipher, or null.
  void BeginEntry(std::string name, std::time_t mtime, const TEntryOptions& options,
                  const TEntryCipher* cipher, std::uint64_t sizeHint);
  void EntryData(std::string_view stored);
  void EndEntry(std::uint32_t crc, std::uint64_t uncompressedSize);

  // Writes a Zip64 end record even when the classic one would do (tests).
  void SetForceZip64End(bool force) { FForceZip64End = force; }
  // Bytes written so far (local headers and data).
  std::uint64_t Size() const { return FOffset; }
  int Count() const { return static_cast<int>(FCentral.size()); }

  // Appends the central directory and the end records; returns the whole archive when it is
  // kept in memory (the writer is empty afterwards), otherwise an empty string.
  std::string Finish();

  static std::uint16_t DosTimeOf(std::time_t t);
  // The method's code in ZIP headers (and in sealed entries): 0, 8 or 93.
  static std::uint16_t MethodCode(TMethod method);

private:
  struct Central {
    std::string Name;
    std::string Extra;  // the cipher's extra field
    std::uint16_t Flags, Method, Time, Date, Needed;
    std::uint32_t Crc;
    std::uint64_t CompressedSize, UncompressedSize, LocalOffset;
    bool Zip64;
  };
  class TStringSink;
  void Put(std::string_view bytes);

  std::string FPassword;
  TCipherFactory FCipherFactory;
  std::unique_ptr<TStringSink> FOwnSink;
  TByteSink* FSink;
  std::uint64_t FOffset = 0;
  std::vector<Central> FCentral;
  bool FInEntry = false;
  std::uint64_t FEntryStart = 0;
  bool FForceZip64End = false;
  bool FFinished = false;
};

// Traditional PKWARE encryption of one entry with the archive password.
std::unique_ptr<TEntryCipher> MakeZipCryptoCipher(std::string_view password, std::uint16_t dosTime);

}  // namespace tolvane
