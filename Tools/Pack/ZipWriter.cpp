#include "Tools/Pack/ZipWriter.h"

#include <sys/random.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "Runtime/Core/ZipCrypto.h"

namespace tolvane {

namespace {

constexpr std::uint16_t kMadeBy = 0x0015;   // 2.1, MS-DOS host
constexpr std::uint16_t kNeeded = 21;
constexpr std::uint16_t kNeededZip64 = 45;
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;

void Put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, std::uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
void Put64(std::string& s, std::uint64_t v) {
  Put32(s, static_cast<std::uint32_t>(v));
  Put32(s, static_cast<std::uint32_t>(v >> 32));
}

void DosTime(std::time_t t, std::uint16_t& time, std::uint16_t& date) {
  std::tm tm{};
  if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
    time = 0;
    date = (1 << 5) | 1;  // 1980-01-01, the earliest MS-DOS date
    return;
  }
  if (tm.tm_year > 80 + 127) tm.tm_year = 80 + 127;
  time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
}

void RandomBytes(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::ifstream urandom("/dev/urandom", std::ios::binary);
      if (!urandom.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n)))
        throw std::runtime_error("no random source for the encryption header");
      return;
    }
    out += got;
    n -= static_cast<std::size_t>(got);
  }
}

std::string DeflateRaw(std::string_view bytes) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("cannot start compression");
  std::string out;
  out.resize(deflateBound(&z, static_cast<uLong>(std::min<std::size_t>(bytes.size(), ULONG_MAX))) + 64);
  const auto* in = reinterpret_cast<const Bytef*>(bytes.data());
  std::size_t fed = 0, produced = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0 && fed < bytes.size()) {
      const std::size_t step = std::min<std::size_t>(bytes.size() - fed, 1u << 30);
      z.next_in = const_cast<Bytef*>(in + fed);
      z.avail_in = static_cast<uInt>(step);
      fed += step;
    }
    if (produced == out.size()) out.resize(out.size() * 2);
    const std::size_t space = std::min<std::size_t>(out.size() - produced, 1u << 30);
    z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    z.avail_out = static_cast<uInt>(space);
    rc = deflate(&z, fed == bytes.size() ? Z_FINISH : Z_NO_FLUSH);
    produced += space - z.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      deflateEnd(&z);
      throw std::runtime_error("compression failed");
    }
  }
  deflateEnd(&z);
  out.resize(produced);
  return out;
}

}  // namespace

TZipWriter::TZipWriter(std::string password) : FPassword(std::move(password)) {}

void TZipWriter::Add(std::string name, std::string_view bytes, std::time_t mtime) {
  Add(std::move(name), bytes, mtime, TEntryOptions{});
}

void TZipWriter::Add(std::string name, std::string_view bytes, std::time_t mtime,
                     const TEntryOptions& options) {
  if (FFinished) throw std::runtime_error("the archive is already finished");
  if (name.size() > 0xFFFF) throw std::runtime_error("entry name too long: " + name.substr(0, 64) + "...");
  if (options.Transform) {
    const std::string transformed = options.Transform(name, bytes);
    TEntryOptions stored;
    stored.Method = TMethod::Stored;
    stored.Encrypt = false;
    stored.ForceZip64 = options.ForceZip64;
    Add(std::move(name), transformed, mtime, stored);
    return;
  }
  Central c{};
  c.Name = std::move(name);
  c.Method = options.Method == TMethod::Deflate ? 8 : 0;
  c.Flags = 0x0008;  // sizes and CRC follow the data
  if (options.Method == TMethod::Deflate) c.Flags |= 0x0002;
  if (options.Encrypt) c.Flags |= 0x0001;
  for (unsigned char ch : c.Name)
    if (ch > 0x7F) {
      c.Flags |= 0x0800;
      break;
    }
  DosTime(mtime, c.Time, c.Date);
  c.Crc = static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
  c.UncompressedSize = bytes.size();
  c.LocalOffset = FOut.size();

  std::string packed = options.Method == TMethod::Deflate ? DeflateRaw(bytes) : std::string(bytes);
  std::string header;
  if (options.Encrypt) {
    std::uint8_t h[12];
    RandomBytes(h, 11);
    // With a data descriptor the CRC is not known up front, so the check byte is the time's.
    h[11] = static_cast<std::uint8_t>(c.Time >> 8);
    TZipCryptoKeys keys;
    keys.Init(FPassword);
    header.resize(12);
    keys.Encrypt(h, reinterpret_cast<std::uint8_t*>(header.data()), 12);
    auto* p = reinterpret_cast<std::uint8_t*>(packed.data());
    keys.Encrypt(p, p, packed.size());
  }
  c.CompressedSize = header.size() + packed.size();
  c.Zip64 = options.ForceZip64 || c.UncompressedSize >= kMax32 || c.CompressedSize >= kMax32;
  c.Needed = (c.Zip64 || c.LocalOffset >= kMax32) ? kNeededZip64 : kNeeded;

  std::string& o = FOut;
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
  Put16(o, c.Zip64 ? 20 : 0);
  o += c.Name;
  if (c.Zip64) {
    Put16(o, 0x0001);
    Put16(o, 16);
    Put64(o, 0);
    Put64(o, 0);
  }
  o += header;
  o += packed;
  Put32(o, 0x08074b50);
  Put32(o, c.Crc);
  if (c.Zip64) {
    Put64(o, c.CompressedSize);
    Put64(o, c.UncompressedSize);
  } else {
    Put32(o, static_cast<std::uint32_t>(c.CompressedSize));
    Put32(o, static_cast<std::uint32_t>(c.UncompressedSize));
  }
  FCentral.push_back(std::move(c));
}

std::string TZipWriter::Finish() {
  if (FFinished) throw std::runtime_error("the archive is already finished");
  FFinished = true;
  std::string& o = FOut;
  const std::uint64_t cdOffset = o.size();
  for (const Central& c : FCentral) {
    const bool bigOffset = c.LocalOffset >= kMax32;
    std::string extra;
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
    Put16(o, static_cast<std::uint32_t>(extra.size()));
    Put16(o, 0);     // comment
    Put16(o, 0);     // disk
    Put16(o, 0);     // internal attributes
    Put32(o, 0x20);  // MS-DOS "archive" attribute
    Put32(o, bigOffset ? kMax32 : static_cast<std::uint32_t>(c.LocalOffset));
    o += c.Name;
    o += extra;
  }
  const std::uint64_t cdSize = o.size() - cdOffset;
  const std::uint64_t count = FCentral.size();
  const bool zip64 = FForceZip64End || count >= 0xFFFF || cdOffset >= kMax32 || cdSize >= kMax32;
  if (zip64) {
    const std::uint64_t recordOffset = o.size();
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
    Put32(o, 0x07064b50);
    Put32(o, 0);
    Put64(o, recordOffset);
    Put32(o, 1);
  }
  Put32(o, 0x06054b50);
  Put16(o, 0);
  Put16(o, 0);
  Put16(o, zip64 ? 0xFFFF : static_cast<std::uint32_t>(count));
  Put16(o, zip64 ? 0xFFFF : static_cast<std::uint32_t>(count));
  Put32(o, zip64 ? kMax32 : static_cast<std::uint32_t>(cdSize));
  Put32(o, zip64 ? kMax32 : static_cast<std::uint32_t>(cdOffset));
  Put16(o, 0);  // no archive comment
  FCentral.clear();
  return std::move(FOut);
}

}  // namespace tolvane
