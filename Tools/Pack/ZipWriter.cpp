/*
 * Writes a ZIP archive front to back without ever seeking: each entry is a local header, its data
 * and a data descriptor, and Finish appends the central directory. Add writes a whole entry;
 * BeginEntry, EntryData and EndEntry write one in pieces, in that order and one entry at a time.
 * All output goes through Put, whose running FOffset gives the local offsets, the compressed sizes
 * and the place of the directory. BeginEntry starts a Central record, EndEntry completes it, and
 * Finish reads them all.
 */
#include "Tools/Pack/ZipWriter.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "Runtime/Core/ZipCrypto.h"
#include "Runtime/Core/ZstdFrames.h"
#include "Shared/Core/RandomBytes.h"
#include "Tools/Pack/Deflate.h"

namespace tolvane {

namespace {

constexpr std::uint16_t kMadeBy = 0x0015;  // 2.1, MS-DOS host
constexpr std::uint16_t kNeeded = 21;
constexpr std::uint16_t kNeededZip64 = 45;
constexpr std::uint16_t kNeededZstd = 63;  // as other writers of method 93 give it

// In a 32-bit field this value means "see the Zip64 extra", so a size or offset equal to it
// already needs Zip64; hence the >= comparisons below.
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;

void Put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
// Low half first, each half low byte first: 0x04034b50 goes out as 50 4B 03 04.
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
void Put64(std::string& s, std::uint64_t v) {
  Put32(s, static_cast<std::uint32_t>(v));
  Put32(s, static_cast<std::uint32_t>(v >> 32));
}

// Local time in two-second steps: 13:45:30 gives 13 << 11 | 45 << 5 | 15 = 0x6DAF. A time that
// cannot be converted, or lies before 1980, becomes midnight of the earliest date.
void DosTime(std::time_t t, std::uint16_t& time, std::uint16_t& date) {
  std::tm tm{};
  if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
    time = 0;
    date = (1 << 5) | 1;  // 1980-01-01, the earliest MS-DOS date
    return;
  }
  // The year has seven bits, so it stops at 2107; month, day and time stay as they were.
  if (tm.tm_year > 80 + 127) tm.tm_year = 80 + 127;
  time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

// The key state moves on with every byte encrypted, so Header must be called once, before Apply,
// and the data must then pass through in archive order.
class TZipCryptoCipher final : public TEntryCipher {
public:
  // The check byte is the high byte of the time, 0x6D for 0x6DAF. It must be the same time as in
  // the entry's header, where a reader looks to test the password.
  TZipCryptoCipher(std::string_view password, std::uint16_t dosTime) : FCheck(static_cast<std::uint8_t>(dosTime >> 8)) {
    FKeys.Init(password);
  }
  std::string Header() override {
    std::uint8_t h[12];
    RandomBytes(h, 11);
    // With a data descriptor the CRC is not known up front, so the check byte is the time's.
    h[11] = FCheck;
    std::string header(12, '\0');
    FKeys.Encrypt(h, reinterpret_cast<std::uint8_t*>(header.data()), 12);
    return header;
  }
  std::size_t Overhead() const override { return 12; }
  void Apply(std::uint8_t* data, std::size_t n) override { FKeys.Encrypt(data, data, n); }

private:
  TZipCryptoKeys FKeys;
  std::uint8_t FCheck;
};

}  // namespace

class TZipWriter::TStringSink final : public TByteSink {
public:
  void Write(std::string_view bytes) override { Out.append(bytes); }
  std::string Out;
};

TZipWriter::TZipWriter(std::string password)
    : FPassword(std::move(password)), FOwnSink(std::make_unique<TStringSink>()), FSink(FOwnSink.get()) {}

// Only the sink's address is kept, so the sink must outlive the writer's last call.
TZipWriter::TZipWriter(std::string password, TByteSink& sink) : FPassword(std::move(password)), FSink(&sink) {}

// Defined here, where TStringSink is complete. It does not call Finish: without that call the
// archive has no directory.
TZipWriter::~TZipWriter() = default;

void TZipWriter::Put(std::string_view bytes) {
  FSink->Write(bytes);
  FOffset += bytes.size();
}

std::uint16_t TZipWriter::DosTimeOf(std::time_t t) {
  std::uint16_t time, date;
  DosTime(t, time, date);
  return time;
}

void TZipWriter::Add(std::string name, std::string_view bytes, std::time_t mtime) {
  Add(std::move(name), bytes, mtime, TEntryOptions{});
}

void TZipWriter::Add(std::string name, std::string_view bytes, std::time_t mtime,
                     const TEntryOptions& options) {
  if (FFinished) throw std::runtime_error("the archive is already finished");
  if (options.Transform) {
    // The result is stored as it is, neither compressed nor encrypted here, and the CRC and sizes
    // describe the transformed bytes. Of the caller's options only ForceZip64 is carried over.
    const std::string transformed = options.Transform(name, bytes);
    TEntryOptions stored;
    stored.Method = TMethod::Stored;
    stored.Encrypt = false;
    stored.ForceZip64 = options.ForceZip64;
    Add(std::move(name), transformed, mtime, stored);
    return;
  }
  // Taken over the plain bytes, before compression and encryption change them.
  const std::uint32_t crc =
      static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
  // zstd entries need the site's dictionary: only the pipeline (TEntryCompressor) writes them.
  if (options.Method == TMethod::Zstd) throw std::logic_error("zstd entries are written in pieces");
  std::string packed = options.Method == TMethod::Deflate ? TDeflater(kPackLevel).Whole(bytes) : std::string(bytes);
  // Made before BeginEntry, which moves the name away and needs the cipher's flags, method and
  // extra field for the header.
  const std::unique_ptr<TEntryCipher> cipher = MakeCipher(name, mtime, options);
  BeginEntry(std::move(name), mtime, options, cipher.get(), bytes.size());
  if (cipher) {
    EntryData(cipher->Header());
    cipher->Apply(reinterpret_cast<std::uint8_t*>(packed.data()), packed.size());
  }
  EntryData(packed);
  if (cipher) EntryData(cipher->Trailer());
  EndEntry(crc, bytes.size());
}

std::uint16_t TZipWriter::MethodCode(TMethod method) {
  switch (method) {
    case TMethod::Deflate: return 8;
    case TMethod::Stored: return 0;
    case TMethod::Zstd: return kZstdMethod;
  }
  return 0;
}

std::unique_ptr<TEntryCipher> TZipWriter::MakeCipher(std::string_view name, std::time_t mtime,
                                                     const TEntryOptions& options) const {
  if (!options.Encrypt) return nullptr;
  TEntryInfo info;
  info.Name = name;
  info.DosTime = DosTimeOf(mtime);
  info.Method = MethodCode(options.Method);
  // The factory is asked first; when it returns null, the entry falls back to ZipCrypto and is
  // still encrypted.
  if (FCipherFactory)
    if (std::unique_ptr<TEntryCipher> cipher = FCipherFactory(info)) return cipher;
  return MakeZipCryptoCipher(FPassword, info.DosTime);
}

// The header cannot be revisited once written, so everything in it is settled here. sizeHint is
// the expected uncompressed size and only serves the Zip64 decision.
void TZipWriter::BeginEntry(std::string name, std::time_t mtime, const TEntryOptions& options,
                            const TEntryCipher* cipher, std::uint64_t sizeHint) {
  if (FFinished) throw std::runtime_error("the archive is already finished");
  if (FInEntry) throw std::runtime_error("an entry is already open");
  if (name.size() > 0xFFFF) throw std::runtime_error("entry name too long: " + name.substr(0, 64) + "...");
  Central c{};
  c.Name = std::move(name);
  c.Method = MethodCode(options.Method);
  c.Flags = 0x0008;  // sizes and CRC follow the data
  if (options.Method == TMethod::Deflate) c.Flags |= 0x0002;
  if (cipher) {
    c.Flags |= cipher->Flags();
    // The cipher may replace the method code, so the header need not show the compression method.
    c.Method = cipher->HeaderMethod(c.Method);
    c.Extra = cipher->ExtraField();
  }
  // One byte beyond ASCII marks the name as UTF-8. The bytes are written as given, so callers must
  // pass UTF-8.
  for (unsigned char ch : c.Name)
    if (ch > 0x7F) {
      c.Flags |= 0x0800;
      break;
    }
  DosTime(mtime, c.Time, c.Date);
  c.LocalOffset = FOffset;
  // Sizes follow the data, so whether they need Zip64 fields is decided before they are
  // known: Deflate's worst case grows data by well under 1/16, plus the cipher's bytes.
  const std::uint64_t worst = sizeHint + sizeHint / 16 + 65536 + (cipher ? cipher->Overhead() : 0);
  // A hint of 4,000,000,000 gives about 4,250,065,536 and stays plain; 4,100,000,000 gives about
  // 4,356,315,536, above kMax32, and takes Zip64.
  c.Zip64 = options.ForceZip64 || worst >= kMax32;
  c.Needed = (c.Zip64 || c.LocalOffset >= kMax32) ? kNeededZip64 : kNeeded;
  // Replaces 45 as well: the higher version covers Zip64 too.
  if (options.Method == TMethod::Zstd) c.Needed = kNeededZstd;
  if (c.Extra.size() + (c.Zip64 ? 20 : 0) > 0xFFFF) throw std::runtime_error("extra field too long");

  std::string o;
  Put32(o, 0x04034b50);
  Put16(o, c.Needed);
  Put16(o, c.Flags);
  Put16(o, c.Method);
  Put16(o, c.Time);
  Put16(o, c.Date);
  Put32(o, 0);  // CRC and sizes are in the data descriptor
  Put32(o, c.Zip64 ? kMax32 : 0);
  Put32(o, c.Zip64 ? kMax32 : 0);
  Put16(o, static_cast<std::uint32_t>(c.Name.size()));
  Put16(o, static_cast<std::uint32_t>((c.Zip64 ? 20 : 0) + c.Extra.size()));
  o += c.Name;
  // Twenty bytes: id, length and two 8-byte sizes, zero because they are not known yet.
  if (c.Zip64) {
    Put16(o, 0x0001);
    Put16(o, 16);
    Put64(o, 0);
    Put64(o, 0);
  }
  o += c.Extra;
  Put(o);
  FCentral.push_back(std::move(c));
  FInEntry = true;
  // Counting starts after the header, so the compressed size takes in the cipher's header and
  // trailer but not the local header.
  FEntryStart = FOffset;
}

void TZipWriter::EntryData(std::string_view stored) {
  if (!FInEntry) throw std::runtime_error("no entry is open");
  Put(stored);
}

void TZipWriter::EndEntry(std::uint32_t crc, std::uint64_t uncompressedSize) {
  if (!FInEntry) throw std::runtime_error("no entry is open");
  FInEntry = false;
  Central& c = FCentral.back();
  c.Crc = crc;
  c.CompressedSize = FOffset - FEntryStart;
  c.UncompressedSize = uncompressedSize;
  // The header already promised 4-byte sizes, so data that outgrew its hint this far cannot be
  // described any more.
  if (!c.Zip64 && (c.CompressedSize >= kMax32 || c.UncompressedSize >= kMax32)) {
    throw std::runtime_error(c.Name + " grew while it was packed");
  }
  std::string o;
  Put32(o, 0x08074b50);
  Put32(o, c.Crc);
  // The width must follow the header's choice, even for small sizes, or a reader would misjudge
  // where the descriptor ends.
  if (c.Zip64) {
    Put64(o, c.CompressedSize);
    Put64(o, c.UncompressedSize);
  } else {
    Put32(o, static_cast<std::uint32_t>(c.CompressedSize));
    Put32(o, static_cast<std::uint32_t>(c.UncompressedSize));
  }
  Put(o);
}

// Ends the writer: later calls to Add, BeginEntry or Finish throw. The directory and end records
// are built in o and written in one piece.
std::string TZipWriter::Finish() {
  if (FFinished) throw std::runtime_error("the archive is already finished");
  if (FInEntry) throw std::runtime_error("an entry is still open");
  FFinished = true;
  std::string o;
  const std::uint64_t cdOffset = FOffset;
  for (const Central& c : FCentral) {
    const bool bigOffset = c.LocalOffset >= kMax32;
    std::string extra;
    // Holds just the values whose 32-bit fields carry the marker, in this fixed order. A small
    // entry beyond 4 GiB has the offset alone: 8 bytes of data, 12 with id and length.
    if (c.Zip64 || bigOffset) {
      std::string data;
      if (c.Zip64) {
        Put64(data, c.UncompressedSize);
        Put64(data, c.CompressedSize);
      }
      if (bigOffset) Put64(data, c.LocalOffset);
      Put16(extra, 0x0001);
      Put16(extra, static_cast<std::uint32_t>(data.size()));
      extra += data;
    }
    Put32(o, 0x02014b50);
    Put16(o, kMadeBy);
    Put16(o, c.Needed);
    Put16(o, c.Flags);
    Put16(o, c.Method);
    Put16(o, c.Time);
    Put16(o, c.Date);
    Put32(o, c.Crc);
    Put32(o, c.Zip64 ? kMax32 : static_cast<std::uint32_t>(c.CompressedSize));
    Put32(o, c.Zip64 ? kMax32 : static_cast<std::uint32_t>(c.UncompressedSize));
    Put16(o, static_cast<std::uint32_t>(c.Name.size()));
    Put16(o, static_cast<std::uint32_t>(extra.size() + c.Extra.size()));
    Put16(o, 0);     // comment
    Put16(o, 0);     // disk
    Put16(o, 0);     // internal attributes
    Put32(o, 0x20);  // MS-DOS "archive" attribute
    Put32(o, bigOffset ? kMax32 : static_cast<std::uint32_t>(c.LocalOffset));
    o += c.Name;
    o += extra;
    o += c.Extra;
  }
  // Measured before the end records join o, since they are not part of the directory.
  const std::uint64_t cdSize = o.size();
  const std::uint64_t count = FCentral.size();
  const bool zip64 = FForceZip64End || count >= 0xFFFF || cdOffset >= kMax32 || cdSize >= kMax32;
  if (zip64) {
    // Nothing of o is written yet, so its length is added: a directory of 200 bytes at offset 1000
    // puts this record at 1200.
    const std::uint64_t recordOffset = cdOffset + o.size();
    Put32(o, 0x06064b50);
    Put64(o, 44);  // size of the rest of the record
    Put16(o, kNeededZip64);
    Put16(o, kNeededZip64);
    Put32(o, 0);
    Put32(o, 0);
    Put64(o, count);
    Put64(o, count);
    Put64(o, cdSize);
    Put64(o, cdOffset);
    // The locator has a fixed size and must stand directly before the end record, where readers
    // look for it to find the Zip64 record.
    Put32(o, 0x07064b50);
    Put32(o, 0);
    Put64(o, recordOffset);
    Put32(o, 1);
  }
  Put32(o, 0x06054b50);
  Put16(o, 0);
  Put16(o, 0);
  // With Zip64 all four values are marked, even if just one is too large; the record above holds
  // the real ones. A count of 65535 is itself the marker.
  Put16(o, zip64 ? 0xFFFF : static_cast<std::uint32_t>(count));
  Put16(o, zip64 ? 0xFFFF : static_cast<std::uint32_t>(count));
  Put32(o, zip64 ? kMax32 : static_cast<std::uint32_t>(cdSize));
  Put32(o, zip64 ? kMax32 : static_cast<std::uint32_t>(cdOffset));
  Put16(o, 0);  // no archive comment
  FCentral.clear();
  Put(o);
  // With a caller's sink the archive is already there, and the result is empty.
  return FOwnSink ? std::move(FOwnSink->Out) : std::string();
}

std::unique_ptr<TEntryCipher> MakeZipCryptoCipher(std::string_view password, std::uint16_t dosTime) {
  return std::make_unique<TZipCryptoCipher>(password, dosTime);
}

}  // namespace tolvane
