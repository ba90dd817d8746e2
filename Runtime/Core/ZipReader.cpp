/*
 * Opens a ZIP archive held in memory or in a file and answers questions about its entries by
 * number or by name. Open finds the end record at the tail, derives from it where the central
 * directory lies, and has ReadEntries turn the directory into FEntries; BuildIndex then lays a
 * hash table over those entries for FindFile. Reads go through Copy and View, which hide whether
 * the bytes come from memory or file. FIndexKey ties the stored hashes to the table, so key,
 * entries and index are renewed together on each Open.
 */
#include "Runtime/Core/ZipReader.h"

#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "Runtime/Core/ZipFormat.h"
#include "Shared/Core/TextRules.h"
#include "Shared/Core/Utf.h"

namespace tolvane {

namespace {

using namespace zipformat;

// Values as Le32 reads them: the first one stands in the archive as the bytes 50 4B 01 02.
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;

// SipHash of the ASCII-folded bytes under the reader's own random key: an archive cannot choose
// names that meet in the index, since their hashes cannot be known before it is opened.
std::uint32_t FoldedHash(std::string_view s, const std::array<std::uint8_t, 16>& key) {
  static_assert(crypto_shorthash_KEYBYTES == 16);
  // Names up to 256 bytes are folded on the stack; a longer one needs the heap string.
  std::uint8_t small[256];
  std::string large;
  std::uint8_t* folded = small;
  if (s.size() > sizeof small) {
    large.resize(s.size());
    folded = reinterpret_cast<std::uint8_t*>(large.data());
  }
  for (std::size_t i = 0; i < s.size(); ++i) folded[i] = static_cast<std::uint8_t>(AsciiLower(s[i]));
  std::uint8_t out[crypto_shorthash_BYTES];
  crypto_shorthash(out, folded, s.size(), key.data());
  std::uint32_t h;
  // The first four bytes of the hash are kept in the machine's own byte order, which is harmless
  // because the value is compared only with others made here.
  std::memcpy(&h, out, sizeof h);
  return h;
}

// The upper half of the OEM code page (CP437); the lower half is ASCII.
constexpr std::uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

std::string FromCp437(const std::uint8_t* p, std::size_t n) {
  std::string out;
  out.reserve(n + n / 2);
  // For example, byte 0x81 picks kCp437High[1], U+00FC, while 0x41 goes through unchanged.
  for (std::size_t i = 0; i < n; ++i) utf::AppendUtf8(out, p[i] < 0x80 ? p[i] : kCp437High[p[i] - 0x80]);
  return out;
}

// Invalid sequences become U+FFFD, so a bad name can still be listed.
std::string Utf8WithReplacement(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() + 8);
  // NextCodePoint moves pos forward itself, so the loop header has no step.
  for (std::size_t pos = 0; pos < raw.size();) utf::AppendUtf8(out, utf::NextCodePoint(raw, pos));
  return out;
}

}  // namespace

bool TZipReader::IsOpen() const { return FOpen; }
int TZipReader::Count() const { return static_cast<int>(FEntries.size()); }

const std::string& TZipReader::Name(int index) const {
  // The result is a reference, so a bad index needs a string that outlives the call.
  static const std::string kNone;
  if (index < 0 || index >= Count()) return kNone;
  return FEntries[static_cast<std::size_t>(index)].Name;
}

std::uint64_t TZipReader::UncompressedSize(int index) const {
  if (index < 0 || index >= Count()) return 0;
  return FEntries[static_cast<std::size_t>(index)].UncompressedSize;
}

// The offset is that of the entry's local header, not of its data, while the size counts the
// compressed data alone. An entry marked kBadRecord may give meaningless values here.
std::pair<std::uint64_t, std::uint64_t> TZipReader::StoredExtent(int index) const {
  if (index < 0 || index >= Count()) return {0, 0};
  const Entry& e = FEntries[static_cast<std::size_t>(index)];
  return {e.LocalOffset, e.CompressedSize};
}

std::uint32_t TZipReader::Crc(int index) const {
  if (index < 0 || index >= Count()) return 0;
  return FEntries[static_cast<std::size_t>(index)].Crc;
}

bool TZipReader::Copy(std::uint64_t at, std::span<std::uint8_t> to) const {
  // Subtracting after the first test avoids at + to.size(), which could wrap for a huge offset.
  if (at > FBytes.size() || FBytes.size() - at < to.size()) return false;
  // With a file, FBytes serves only for its size; a short read counts as failure.
  if (FFile.IsFile()) return FFile.Read(at, to) == to.size();
  if (!to.empty()) std::memcpy(to.data(), FBytes.data() + at, to.size());
  return true;
}

// Returns up to n bytes from at, cut at the end of the archive. For a file the span points into
// held, so it is good only until held is changed or destroyed; for memory it points into FBytes
// and held stays untouched.
std::span<const std::uint8_t> TZipReader::View(std::uint64_t at, std::size_t n, std::vector<std::uint8_t>& held) const {
  if (at > FBytes.size()) return {};
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, FBytes.size() - at));
  if (!FFile.IsFile()) return FBytes.subspan(static_cast<std::size_t>(at), n);
  held.resize(n);
  // Shrinking to what was really read lets callers detect a short read by comparing sizes.
  held.resize(FFile.Read(at, held));
  return held;
}

// The bytes are kept as a view, so they must outlive the use of this reader. FOpen turns true only
// at the very end, and every failure leaves the entry list empty.
TOpenResult TZipReader::Open(std::span<const std::uint8_t> bytes, TFileRange file) {
  FOpen = false;
  FEntries.clear();
  FIndex.clear();
  ForgetCipherPoints();  // they belong to the bytes read before
  if (sodium_init() < 0) return TOpenResult::Failed("the cryptography library cannot start");
  randombytes_buf(FIndexKey.data(), FIndexKey.size());
  FBytes = bytes;
  FFile = file;
  const std::size_t size = bytes.size();
  if (size < 22) return TOpenResult::Failed("not a ZIP archive: too short for an end-of-central-directory record");
  const TOpenResult unreadable = TOpenResult::Failed("not a ZIP archive: its bytes cannot be read");

  // The end record is the last one whose comment fits in the bytes that follow it. A
  // publication's has no comment, so the last page is looked at before the whole reach.
  std::size_t eocd = SIZE_MAX;
  // The end record is 22 bytes plus a comment of at most 65,535. With 100,000 bytes, the search
  // reaches down to 34,443 and its first pass begins at 95,904.
  const std::size_t lowest = size - 22 > 0xFFFF ? size - 22 - 0xFFFF : 0;
  std::vector<std::uint8_t> held;
  for (const std::size_t first : {std::max(lowest, size > 4096 ? size - 4096 : 0), lowest}) {
    const std::span<const std::uint8_t> tail = View(first, size - first, held);
    if (tail.size() != size - first) return unreadable;
    // The test comes before the decrement, so pos runs from size - 22 down to first inclusive and
    // cannot wrap when first is 0.
    for (std::size_t pos = size - 22 + 1; pos-- > first;) {
      const std::uint8_t* at = tail.data() + (pos - first);
      if (Le32(at) == kEndSig && pos + 22 + Le16(at + 20) <= size) {
        eocd = pos;
        break;
      }
    }
    // When the last page already covers the whole reach, a second pass would see the same bytes.
    if (eocd != SIZE_MAX || first == lowest) break;
  }
  if (eocd == SIZE_MAX) return TOpenResult::Failed("not a ZIP archive: no end-of-central-directory record");
  std::uint8_t end[22];
  if (!Copy(eocd, end)) return unreadable;

  std::uint64_t total = Le16(end + 10);
  std::uint64_t cdSize = Le32(end + 12);
  std::uint64_t cdOffset = Le32(end + 16);
  // The directory is taken to end where the end records begin; with Zip64 that is the earlier
  // Zip64 end record.
  std::size_t endOfCd = eocd;

  // A Zip64 locator right before the end record points at the Zip64 end record, which holds
  // the true count, size and offset. Its own offset is shifted when bytes precede the archive,
  // so the record is looked for right before the locator first.
  auto signatureAt = [&](std::uint64_t at, std::uint32_t signature) {
    std::uint8_t word[4];
    return Copy(at, word) && Le32(word) == signature;
  };
  if (eocd >= 20 && signatureAt(eocd - 20, kZip64LocatorSig)) {
    const std::size_t locator = eocd - 20;
    std::uint8_t locatorBytes[20];
    if (!Copy(locator, locatorBytes)) return unreadable;
    const std::uint64_t stated = Le64(locatorBytes + 8);
    std::size_t z64 = SIZE_MAX;
    // The record's fixed part is 56 bytes. One with extra data at its tail starts further back and
    // is found through the stated offset, which must leave room for those 56 bytes before the
    // locator.
    if (locator >= 56 && signatureAt(locator - 56, kZip64EndSig)) z64 = locator - 56;
    else if (locator >= 56 && stated <= locator - 56 && signatureAt(stated, kZip64EndSig))
      z64 = static_cast<std::size_t>(stated);
    if (z64 == SIZE_MAX) return TOpenResult::Failed("not a ZIP archive: the Zip64 end record is missing");
    std::uint8_t record[56];
    if (!Copy(z64, record)) return unreadable;
    total = Le64(record + 32);
    cdSize = Le64(record + 40);
    cdOffset = Le64(record + 48);
    endOfCd = z64;
  }

  // The first test keeps the subtraction in the second from wrapping, and together they make the
  // sums below safe from overflow.
  if (cdSize > endOfCd || cdOffset > endOfCd - cdSize)
    return TOpenResult::Failed("not a ZIP archive: the central directory lies outside the file");
  // Offsets count from the archive's own start; anything before it (a stub) shifts them.
  std::uint64_t start = endOfCd - cdSize - cdOffset;
  // With the directory ending at 6000, a size of 500 and a stated offset of 4500, start is 1000
  // and the directory begins at 5500.
  std::size_t cdStart = static_cast<std::size_t>(start + cdOffset);
  // With the end at 5010 instead, start would be 10 and 4510 holds no record, but 4500 does. The
  // directory's signature decides between the two readings.
  if (cdSize >= 4 && !signatureAt(cdStart, kCentralSig) && cdOffset + cdSize <= endOfCd &&
      signatureAt(cdOffset, kCentralSig)) {
    // Some writers leave bytes between the directory and the end record; their offsets are
    // absolute.
    start = 0;
    cdStart = static_cast<std::size_t>(cdOffset);
  }

  // This reuses held, so tail must not be touched from here on.
  const std::span<const std::uint8_t> cd = View(cdStart, static_cast<std::size_t>(cdSize), held);
  if (cd.size() != cdSize) return unreadable;
  std::string error;
  // Failure is told by error, not by the count: an empty directory gives 0 entries and still
  // opens.
  ReadEntries(cd, total, start, error);
  if (!error.empty()) {
    FEntries.clear();
    FEntries.shrink_to_fit();
    return TOpenResult::Failed(std::move(error));
  }
  // The index stores positions in FEntries, so it is built once the list is final.
  BuildIndex();
  FOpen = true;
  return TOpenResult::Ok();
}

// Walks the records one after another and appends an entry for each, in directory order. On error
// it returns 0 but leaves the entries read so far, which Open discards.
std::uint32_t TZipReader::ReadEntries(std::span<const std::uint8_t> cd, std::uint64_t expected,
                                      std::uint64_t archiveStart, std::string& error) {
  const std::uint8_t* b = cd.data();
  const std::size_t cdEnd = cd.size();
  // The stated count only sizes the vector; the records themselves say where the directory
  // ends (old writers wrap the 16-bit count above 65,535 entries).
  FEntries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(expected, cdEnd / 46)));
  std::size_t pos = 0;
  while (pos + 46 <= cdEnd) {
    const std::uint8_t* h = b + pos;
    if (Le32(h) != kCentralSig) {
      // Other data after the stated number of entries ends the directory normally; before that it
      // means damage.
      if (FEntries.size() >= expected) break;
      error = "not a ZIP archive: damaged central directory at entry " + std::to_string(FEntries.size());
      return 0;
    }
    const std::size_t nameLen = Le16(h + 28), extraLen = Le16(h + 30), commentLen = Le16(h + 32);
    if (pos + 46 + nameLen + extraLen + commentLen > cdEnd) {
      error = "not a ZIP archive: central directory entry " + std::to_string(FEntries.size()) +
              " runs past the directory";
      return 0;
    }
    const std::uint8_t* rawName = h + 46;
    const std::uint8_t* extra = rawName + nameLen;

    Entry e{};
    e.Flags = Le16(h + 8);
    e.Method = Le16(h + 10);
    e.Crc = Le32(h + 16);
    e.CompressedSize = Le32(h + 20);
    e.UncompressedSize = Le32(h + 24);
    std::uint64_t localOffset = Le32(h + 42);
    // These are noted now because the Zip64 field below overwrites the values they test.
    const bool needUsize = e.UncompressedSize == 0xFFFFFFFF;
    const bool needCsize = e.CompressedSize == 0xFFFFFFFF;
    const bool needOffset = localOffset == 0xFFFFFFFF;
    bool haveZip64 = false;
    const std::uint8_t* unicodePath = nullptr;
    std::size_t unicodePathLen = 0;

    for (std::size_t x = 0; x + 4 <= extraLen;) {
      const std::uint16_t id = Le16(extra + x);
      const std::size_t len = Le16(extra + x + 2);
      // A field that overruns the extra block ends the walk; what earlier fields gave is kept.
      if (x + 4 + len > extraLen) break;
      const std::uint8_t* d = extra + x + 4;
      if (id == 0x0001) {
        // Only the fields whose 32-bit value is saturated are present, in this order.
        std::size_t at = 0;
        bool ok = true;
        // If only the offset is saturated, it is the first 8 bytes of the field. If a size is
        // saturated too and the field has just 8 bytes, the size takes them, the offset finds
        // none, and the record is marked bad.
        auto take = [&](bool needed, std::uint64_t& out) {
          if (!needed) return;
          if (at + 8 > len) {
            ok = false;
            return;
          }
          out = Le64(d + at);
          at += 8;
        };
        take(needUsize, e.UncompressedSize);
        take(needCsize, e.CompressedSize);
        take(needOffset, localOffset);
        haveZip64 = ok;
      } else if (id == 0x7075 && len >= 5 && d[0] == 1) {
        // The field carries a CRC of the header name it was made for. A mismatch means the name
        // was changed since, so the field's path is ignored.
        if (Le32(d + 1) == static_cast<std::uint32_t>(crc32(0, rawName, static_cast<uInt>(nameLen)))) {
          unicodePath = d + 5;
          unicodePathLen = len - 5;
        }
      }
      x += 4 + len;
    }
    // The entry stays in the list, so the numbering still follows the directory.
    if ((needUsize || needCsize || needOffset) && !haveZip64) e.State |= kBadRecord;
    e.LocalOffset = archiveStart + localOffset;
    if (e.LocalOffset < localOffset) e.State |= kBadRecord;  // wrapped

    const std::string_view raw(reinterpret_cast<const char*>(rawName), nameLen);
    const bool high = std::any_of(raw.begin(), raw.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    const bool utf8 = !high || utf::IsValidUtf8(raw);
    // The flag decides first. Without it, non-ASCII bytes that form valid UTF-8 are taken as such,
    // then comes the Unicode path field, then plain ASCII, and CP437 last. Unflagged C3 A9 thus
    // reads as U+00E9, and so does a lone 82, by way of CP437.
    if (e.Flags & kFlagUtf8) {
      if (utf8) {
        e.Name.assign(reinterpret_cast<const char*>(rawName), nameLen);
      } else {
        e.Name = Utf8WithReplacement(raw);
        e.State |= kBadName;
      }
    } else if (utf8 && high) {
      e.Name.assign(reinterpret_cast<const char*>(rawName), nameLen);
    } else if (unicodePath && utf::IsValidUtf8({reinterpret_cast<const char*>(unicodePath), unicodePathLen})) {
      e.Name.assign(reinterpret_cast<const char*>(unicodePath), unicodePathLen);
    } else if (!high) {
      e.Name.assign(reinterpret_cast<const char*>(rawName), nameLen);
    } else {
      e.Name = FromCp437(rawName, nameLen);
    }
    // The hash covers the decoded name, the same form FindFile compares with.
    e.Hash = FoldedHash(e.Name, FIndexKey);
    FEntries.push_back(std::move(e));
    pos += 46 + nameLen + extraLen + commentLen;
  }
  return static_cast<std::uint32_t>(FEntries.size());
}

// Open addressing with linear probing. The table is a power of two, so the mask replaces a modulo,
// and at most half full, so each probe meets an empty slot and ends: 5 entries get 16 slots. A
// slot holds the entry's position plus one, and 0 means empty.
void TZipReader::BuildIndex() {
  std::size_t slots = 8;
  while (slots < FEntries.size() * 2) slots *= 2;
  FIndex.assign(slots, 0);
  const std::size_t mask = slots - 1;
  for (std::size_t i = 0; i < FEntries.size(); ++i) {
    Entry& e = FEntries[i];
    if (e.State & kBadName) continue;
    for (std::size_t s = e.Hash & mask;; s = (s + 1) & mask) {
      std::uint32_t& slot = FIndex[s];
      if (slot == 0) {
        slot = static_cast<std::uint32_t>(i + 1);
        break;
      }
      const Entry& other = FEntries[slot - 1];
      if (other.Hash == e.Hash && SameAscii(other.Name, e.Name)) {
        // Links to the previous entry of the same folded name, also as position plus one. With
        // "A.txt" at 0 and "a.txt" at 2, the slot goes from 1 to 3 and entry 2 links to 1; entry 0
        // keeps 0, which ends the chain.
        e.SameFolded = slot;
        slot = static_cast<std::uint32_t>(i + 1);  // the later entry wins
        break;
      }
    }
  }
}

// An exact match wins over a match by folded case. With the entries "A.txt" at 0 and "a.txt" at 2,
// asking for "A.txt" gives 0 and "A.TXT" gives 2, the latest. Returns -1 when nothing matches or
// the archive is not open.
int TZipReader::FindFile(std::string_view name) const {
  if (!FOpen || FIndex.empty()) return -1;
  const std::uint32_t hash = FoldedHash(name, FIndexKey);
  const std::size_t mask = FIndex.size() - 1;
  for (std::size_t s = hash & mask;; s = (s + 1) & mask) {
    const std::uint32_t slot = FIndex[s];
    // Slots are never emptied after the build, so a gap proves the name is absent.
    if (slot == 0) return -1;
    const Entry& e = FEntries[slot - 1];
    if (e.Hash != hash || !SameAscii(e.Name, name)) continue;
    // The latest entry of the folded name; an earlier one may hold the name exactly.
    for (std::uint32_t same = slot; same != 0; same = FEntries[same - 1].SameFolded) {
      // The chain runs from newest to oldest, so among exact duplicates the last in the directory
      // is returned.
      if (FEntries[same - 1].Name == name) return static_cast<int>(same - 1);
    }
    return static_cast<int>(slot - 1);
  }
}

std::size_t TZipReader::IndexMemory() const {
  // Capacity is counted rather than size, since reserved but unused room takes memory too.
  std::size_t total = FEntries.capacity() * sizeof(Entry) + FIndex.capacity() * sizeof(std::uint32_t);
  // A capacity of 30 needs 39 bytes with terminator and header, and so counts as 48.
  for (const Entry& e : FEntries) {
    // A name longer than the small-string buffer has a heap block of its own; count it as the
    // allocator does (capacity + 1 rounded up to 16, plus an 8-byte header).
    if (e.Name.capacity() > 15) total += ((e.Name.capacity() + 1 + 8 + 15) / 16) * 16;
  }
  return total;
}

}  // namespace tolvane
