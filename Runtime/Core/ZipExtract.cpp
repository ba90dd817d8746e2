// Extraction of one archive entry: checks, the encryption header, then the stored copy, the
// Deflate or the zstd decoding, into a memory stream or in chunks to a sink.
//
// Deflate entries are decoded the fastest correct way: when the whole entry fits in memory the
// data is decrypted in one pass and inflated in one call (libdeflate, several times zlib's
// speed); only when that does not give every declared byte with the right CRC-32 does the
// streaming inflater (ISA-L) decode the entry again, chunk by chunk, so that a damaged or
// truncated entry yields exactly the prefix the streaming road yields. Decryption (a serial chain per byte) is then the larger share of the
// time.
#include <libdeflate.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "Runtime/Core/DecryptAhead.h"
#include "Runtime/Core/IsalLibrary.h"
#include "Runtime/Core/SealedEntry.h"
#include "Runtime/Core/SettingsEntry.h"
#include "Runtime/Core/ZipCrypto.h"
#include "Runtime/Core/ZipFormat.h"
#include "Runtime/Core/ZipReader.h"
#include "Runtime/Core/ZstdFrames.h"
#include "Shared/Core/TextRules.h"

namespace tolvane {

namespace zipformat {

// The entry's data after the encryption header.
struct TEntryData {
  const std::uint8_t* Src = nullptr;
  std::uint64_t Available = 0;  // bytes the archive holds (fewer than Declared when truncated)
  std::uint64_t Declared = 0;   // the compressed size the directory states, header excluded
  std::uint64_t Want = 0;       // the uncompressed size the directory states
  std::uint32_t Crc = 0;
  std::uint16_t Method = 0;
  bool Encrypted = false;
  TZipCryptoKeys Keys;  // ready for the first data byte
};

// The cipher's state every kStep bytes into encrypted stored entries, as far as readings have
// gone: 12 bytes per MiB, so a 4 GiB archive notes at most 48 KiB.
struct TCipherPoints {
  static constexpr std::uint64_t kStep = std::uint64_t{1} << 20;
  std::mutex Mutex;
  std::unordered_map<int, std::vector<TZipCryptoKeys>> Points;  // [i]: the state at i * kStep
};

// The compact form's dictionary, read once. Recursive: reading the dictionary's own entry must
// not ask for it again (a crafted archive can make that entry zstd too); Loading answers null.
struct TDictionarySlot {
  std::recursive_mutex Mutex;
  bool Loading = false, Loaded = false;
  std::shared_ptr<const TZstdDictionary> Value;
};

}  // namespace zipformat

namespace {

using namespace zipformat;

// Deflate cannot expand more than about 1032:1, so a declared size above that is not trusted
// for an allocation (a hostile directory could claim terabytes).
constexpr std::uint64_t kMaxDeflateRatio = 1032;
constexpr std::size_t kChunk = 64 * 1024;
// Entries decoded whole up to this many stored bytes are read from the file into memory of
// their own, freed when decoded; larger ones are read through the mapping, which holds no
// second copy of them.
constexpr std::uint64_t kReadWholeUpTo = std::uint64_t{8} << 20;

std::uint64_t MostOutput(std::uint64_t input) { return input * kMaxDeflateRatio + 1024; }

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
  return n ? libdeflate_crc32(crc, p, n) : crc;
}

// Encrypted input at least this long is decrypted ahead on a thread of its own, so that the
// cipher and the inflater each have a core.
constexpr std::uint64_t kDecryptAheadFrom = 1u << 20;

// The plain compressed bytes in chunks: decrypted as they are taken (or ahead of them), or
// straight from the archive.
class TSource {
public:
  TSource(const std::uint8_t* data, std::uint64_t size, TZipCryptoKeys* keys) : FData(data), FSize(size), FKeys(keys) {
    if (FKeys && size >= kDecryptAheadFrom) {
      try {
        FAhead = std::make_unique<TDecryptAhead>(data, size, *keys);
        return;
      } catch (...) {
        // No thread or memory for it: decrypt on this thread as the bytes are taken.
      }
    }
    if (FKeys) {
      FScratch.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size))]);
    }
  }
  bool Ready() const { return !FKeys || FAhead || FScratch || FSize == 0; }
  bool AtEnd() const { return FTaken >= FSize; }
  // kChunk bytes (fewer only at the end, none past it) whether decrypted ahead or not: the
  // inflater's output before a fault depends on the input's pieces, and every road to an entry
  // must give the same.
  std::span<const std::uint8_t> Next() {
    if (FAhead) {
      if (FPiece.empty()) FPiece = FAhead->Next();
      const std::span<const std::uint8_t> piece = FPiece.first(std::min(kChunk, FPiece.size()));
      FPiece = FPiece.subspan(piece.size());
      FTaken += piece.size();
      return piece;
    }
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, FSize - FTaken));
    const std::uint8_t* at = FData + FTaken;
    FTaken += step;
    if (!FKeys) return {at, step};
    FKeys->Decrypt(at, FScratch.get(), step);
    return {FScratch.get(), step};
  }

private:
  const std::uint8_t* FData;
  std::uint64_t FSize;
  std::uint64_t FTaken = 0;
  TZipCryptoKeys* FKeys;
  std::unique_ptr<std::uint8_t[]> FScratch;
  std::unique_ptr<TDecryptAhead> FAhead;
  std::span<const std::uint8_t> FPiece;  // of the ahead thread's, the part not yet taken
};

// Where decoded bytes go.
class TOutput {
public:
  virtual ~TOutput() = default;
  // Room for up to wanted (> 0) more bytes; granted says how many. nullptr when the memory
  // cannot be had.
  virtual std::uint8_t* Space(std::size_t wanted, std::size_t& granted) = 0;
  // The first n bytes of the last Space now hold output.
  virtual void Commit(std::size_t n) = 0;
  // n bytes of output made elsewhere; false when the memory cannot be had.
  virtual bool Put(const std::uint8_t* data, std::size_t n) {
    for (std::size_t at = 0; at < n;) {
      std::size_t space = 0;
      std::uint8_t* to = Space(n - at, space);
      if (!to) return false;
      std::memcpy(to, data + at, space);
      Commit(space);
      at += space;
    }
    return true;
  }
};

// Into a memory stream at its position, growing it as output arrives: the declared size is
// trusted for the first allocation only as far as the input could possibly expand.
class TStreamOutput final : public TOutput {
public:
  TStreamOutput(TMemoryStream& stream, std::uint64_t want, std::uint64_t firstRoom)
      : FStream(stream), FOldSize(stream.Size()), FStart(stream.Position()), FWant(want), FFirstRoom(static_cast<std::size_t>(std::min(want, firstRoom))) {}

  std::uint8_t* Space(std::size_t wanted, std::size_t& granted) override {
    if (FProduced == FRoom) {
      const std::size_t room =
          FRoom == 0 ? FFirstRoom
                     : static_cast<std::size_t>(std::min<std::uint64_t>(FWant, std::max<std::uint64_t>(FRoom * 2, kChunk)));
      if (!Grow(room)) return nullptr;
      FRoom = room;
    }
    granted = std::min(wanted, FRoom - FProduced);
    return FStream.Memory() + FStart + FProduced;
  }
  void Commit(std::size_t n) override { FProduced += n; }

  // Only the bytes actually produced count; anything the stream held beyond them stays.
  void Finish() {
    FStream.SetSize(FProduced ? std::max(FOldSize, FStart + FProduced) : FOldSize);
    FStream.SetPosition(FStart + FProduced);
  }

private:
  // The bytes between the old end and the start (a position past the end) become zeros, as
  // Write does. False, with the stream unchanged, when the memory cannot be had.
  bool Grow(std::size_t room) {
    const std::size_t end = FStart + room;
    try {
      if (end > FStream.Size()) FStream.SetSize(end);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (FStart > FOldSize && FRoom == 0) std::memset(FStream.Memory() + FOldSize, 0, FStart - FOldSize);
    return true;
  }

  TMemoryStream& FStream;
  const std::size_t FOldSize, FStart;
  const std::uint64_t FWant;
  const std::size_t FFirstRoom;
  std::size_t FRoom = 0, FProduced = 0;
};

// To a sink, one chunk at a time.
class TSinkOutput final : public TOutput {
public:
  explicit TSinkOutput(const TZipReader::TChunkSink& sink) : FSink(sink) {}
  bool Ready() const { return FBuffer != nullptr; }
  std::uint8_t* Space(std::size_t wanted, std::size_t& granted) override {
    granted = std::min(wanted, kChunk);
    return FBuffer.get();
  }
  void Commit(std::size_t n) override {
    if (n) FSink({FBuffer.get(), n});
  }
  // Handed on as it is: the sink copies what it keeps.
  bool Put(const std::uint8_t* data, std::size_t n) override {
    if (n) FSink({data, n});
    return true;
  }

private:
  const TZipReader::TChunkSink& FSink;
  std::unique_ptr<std::uint8_t[]> FBuffer{new (std::nothrow) std::uint8_t[kChunk]};
};

TExtractResult Checked(std::uint64_t produced, std::uint32_t crc, const TEntryData& d) {
  if (produced != d.Want) return TExtractResult::Damaged;
  return crc == d.Crc ? TExtractResult::Ok : TExtractResult::CrcMismatch;
}

// A stored entry from byte from on: as many of the declared bytes as the archive holds. The
// cipher is a chain over every byte, so an encrypted entry is decrypted from its start even
// when the bytes before from are not wanted; a plain one is read straight from from.
//
// points, when given, are the entry's noted cipher states: the way to from starts at the last
// one before it, and states passed on the way are noted.
TExtractResult CopyStored(TEntryData& d, TOutput& out, std::uint64_t from = 0,
                          std::vector<TZipCryptoKeys>* points = nullptr, std::mutex* pointsMutex = nullptr) {
  const std::uint64_t n = std::min(d.Available, d.Want);
  std::uint64_t done = std::min(from, n);
  if (d.Encrypted && done) {
    std::unique_ptr<std::uint8_t[]> scratch(new (std::nothrow) std::uint8_t[kChunk]);
    if (!scratch) return TExtractResult::Damaged;
    std::uint64_t at = 0;
    if (points) {
      std::lock_guard lock(*pointsMutex);
      if (points->empty()) points->push_back(d.Keys);
      const std::size_t nearest = static_cast<std::size_t>(std::min<std::uint64_t>(done / TCipherPoints::kStep, points->size() - 1));
      d.Keys = (*points)[nearest];
      at = nearest * TCipherPoints::kStep;
    }
    while (at < done) {
      // Pieces end on the steps, where the state is noted.
      const std::uint64_t step = TCipherPoints::kStep - at % TCipherPoints::kStep;
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>({kChunk, done - at, step}));
      d.Keys.Decrypt(d.Src + at, scratch.get(), piece);
      at += piece;
      if (points && at % TCipherPoints::kStep == 0) {
        std::lock_guard lock(*pointsMutex);
        if (points->size() == at / TCipherPoints::kStep) points->push_back(d.Keys);
      }
    }
  }
  std::uint32_t crc = 0;
  while (done < n) {
    // Chunks keep the decrypted bytes in cache for the CRC that follows.
    std::size_t step = 0;
    std::uint8_t* to = out.Space(static_cast<std::size_t>(std::min<std::uint64_t>(n - done, std::numeric_limits<std::size_t>::max())), step);
    if (!to) return TExtractResult::Damaged;
    for (std::size_t at = 0; at < step;) {
      const std::size_t piece = std::min(kChunk, step - at);
      if (d.Encrypted) d.Keys.Decrypt(d.Src + done + at, to + at, piece);
      else std::memcpy(to + at, d.Src + done + at, piece);
      crc = Crc32(crc, to + at, piece);
      at += piece;
    }
    out.Commit(step);
    done += step;
  }
  if (n != d.Want || d.Declared != d.Want) return TExtractResult::Damaged;
  if (from) return TExtractResult::Ok;  // the CRC-32 covers the whole entry only
  return crc == d.Crc ? TExtractResult::Ok : TExtractResult::CrcMismatch;
}

// ISA-L, chunk by chunk (about twice zlib's speed, which a big entry read through the window
// feels): what it decodes goes out as it is decoded, at most the declared size. It decodes into
// chunks of its own, the same whoever reads: on a fault it holds back some of what it had
// decoded, how much depending on the chunks, and every road to an entry must give the same bytes.
TExtractResult InflateIsal(TSource& in, const TEntryData& d, TOutput& out) {
  const TIsalLibrary* isal = TIsalLibrary::Get();
  if (!in.Ready() || !isal) return TExtractResult::Damaged;
  // The state holds its own copy of the history window (about 90 KiB): not for the stack.
  const std::unique_ptr<inflate_state> state(new (std::nothrow) inflate_state{});
  const std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kChunk]);
  if (!state || !buffer) return TExtractResult::Damaged;
  inflate_state& z = *state;
  isal->InflateInit(&z);
  z.crc_flag = ISAL_DEFLATE;

  auto refill = [&] {
    if (z.avail_in != 0 || in.AtEnd()) return;
    const std::span<const std::uint8_t> chunk = in.Next();
    z.next_in = const_cast<std::uint8_t*>(chunk.data());
    z.avail_in = static_cast<std::uint32_t>(chunk.size());
  };
  auto ended = [&] { return z.block_state == ISAL_BLOCK_FINISH; };
  // One call into space bytes of the buffer: how many came, and whether the stream is invalid
  // or the call could make no progress (a repeat would hang). Output before an error counts.
  struct TStep {
    std::uint32_t Got;
    bool Failed;
  };
  auto step = [&](std::uint32_t space) -> TStep {
    const std::uint8_t* inBefore = z.next_in;
    const std::uint32_t availBefore = z.avail_in;
    z.next_out = buffer.get();
    z.avail_out = space;
    const int rc = isal->Inflate(&z);
    const std::uint32_t got = space - z.avail_out;
    const bool stuck = got == 0 && !ended() && availBefore != 0 && z.next_in == inBefore && z.avail_in == availBefore;
    return {got, rc < 0 || stuck};
  };
  // All declared bytes are out; the stream must end here without more output. The
  // end-of-stream code may still be pending, possibly in the next chunk of input.
  auto finishWithoutOutput = [&] {
    while (!ended()) {
      refill();
      const TStep r = step(1);
      if (r.Got || r.Failed) return TExtractResult::Damaged;
      if (!ended() && z.avail_in == 0 && in.AtEnd()) return TExtractResult::Damaged;
    }
    return TExtractResult::Ok;
  };

  std::uint64_t produced = 0;
  std::uint32_t crc = 0;
  while (true) {
    refill();
    if (produced == d.Want) {
      const TExtractResult end = finishWithoutOutput();
      if (end != TExtractResult::Ok) return end;
      break;
    }
    const TStep r = step(static_cast<std::uint32_t>(std::min<std::uint64_t>(kChunk, d.Want - produced)));
    crc = Crc32(crc, buffer.get(), r.Got);
    if (!out.Put(buffer.get(), r.Got)) return TExtractResult::Damaged;
    produced += r.Got;
    if (r.Failed) return TExtractResult::Damaged;
    if (ended()) break;
    if (r.Got == 0 && z.avail_in == 0 && in.AtEnd()) return TExtractResult::Damaged;  // input ended first
  }
  return Checked(produced, crc, d);
}

// zstd frames, piece by piece: what they decode to goes out as it is decoded, at most the
// declared size, and the input must end with the end of a frame.
TExtractResult ZstdStreaming(TSource& in, const TEntryData& d, TOutput& out,
                             std::shared_ptr<const TZstdDictionary> dictionary) {
  if (!in.Ready()) return TExtractResult::Damaged;
  TZstdFrames frames(std::move(dictionary));
  std::span<const std::uint8_t> input;
  std::uint64_t produced = 0;
  std::uint32_t crc = 0;
  TZstdFrames::TStatus status = TZstdFrames::TStatus::Going;
  for (;;) {
    if (input.empty() && !in.AtEnd()) input = in.Next();
    const bool last = input.empty() && in.AtEnd();
    if (last && status == TZstdFrames::TStatus::FrameEnd) break;
    std::uint8_t extraByte;
    std::size_t space = 1;
    // Once every declared byte is out, one more byte of room shows output beyond the size.
    std::uint8_t* to = &extraByte;
    if (produced < d.Want) {
      to = out.Space(static_cast<std::size_t>(std::min<std::uint64_t>(d.Want - produced, std::numeric_limits<std::size_t>::max())), space);
      if (!to) return TExtractResult::Damaged;
    }
    std::span<std::uint8_t> room(to, space);
    status = frames.Decode(input, room);
    const std::size_t got = space - room.size();
    if (status == TZstdFrames::TStatus::Damaged) return TExtractResult::Damaged;
    if (to == &extraByte) {
      if (got) return TExtractResult::Damaged;
    } else {
      crc = Crc32(crc, to, got);
      out.Commit(got);
      produced += got;
    }
    if (last && got == 0 && status != TZstdFrames::TStatus::FrameEnd) return TExtractResult::Damaged;  // cut short
  }
  return Checked(produced, crc, d);
}

// The entry's Deflate or zstd data (decrypted with keys, when given, from their state) into out,
// piece by piece; zip gives a zstd entry its dictionary.
TExtractResult DecodeStreaming(const TZipReader& zip, const std::uint8_t* data, const TZipCryptoKeys* keys,
                               const TEntryData& d, TOutput& out) {
  TZipCryptoKeys k = keys ? *keys : TZipCryptoKeys{};
  TSource in(data, d.Available, keys ? &k : nullptr);
  return d.Method == kZstdMethod ? ZstdStreaming(in, d, out, zip.Dictionary()) : InflateIsal(in, d, out);
}

struct TDecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One per thread, kept: readers on different threads may extract at once.
libdeflate_decompressor* Decompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, TDecompressorDeleter> d(libdeflate_alloc_decompressor());
  return d.get();
}

// The whole entry in one call into [start, start + Want) of the stream: decode turns the plain
// compressed bytes into exactly the room it is given, or fails. True when that gave every
// declared byte with the right CRC-32; otherwise the stream is as it was and plain holds the
// decrypted input when it could be made (it is empty otherwise), for the streaming decoder to
// start from. mostOutput bounds what the method can make of the input.
template <typename TDecode>
bool DecodeWhole(TEntryData& d, TMemoryStream& stream, TMemoryStream& plain, std::uint64_t mostOutput,
                 const TDecode& decode) {
  const std::size_t oldSize = stream.Size();
  const std::size_t start = stream.Position();
  // Decoding over bytes the stream already holds would lose them if the fallback has to run.
  if (start < oldSize || d.Want > mostOutput) return false;
  const std::size_t inSize = static_cast<std::size_t>(d.Available);
  const std::uint8_t* in = d.Src;
  if (d.Encrypted) {
    try {
      plain.SetSize(std::max<std::size_t>(inSize, 1));
    } catch (const std::bad_alloc&) {
      return false;
    }
    d.Keys.Decrypt(d.Src, plain.Memory(), inSize);
    in = plain.Memory();
  }
  const std::size_t want = static_cast<std::size_t>(d.Want);
  try {
    stream.SetSize(start + want);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (start > oldSize) std::memset(stream.Memory() + oldSize, 0, start - oldSize);
  std::uint8_t* out = stream.Memory() + start;
  if (decode(std::span<const std::uint8_t>(in, inSize), std::span<std::uint8_t>(out, want)) &&
      Crc32(0, out, want) == d.Crc) {
    stream.SetPosition(start + want);
    return true;
  }
  stream.SetSize(oldSize);
  return false;
}

// Deflate in one call (libdeflate).
bool InflateWhole(TEntryData& d, TMemoryStream& stream, TMemoryStream& plain) {
  libdeflate_decompressor* decompressor = Decompressor();
  if (!decompressor) return false;
  return DecodeWhole(d, stream, plain, MostOutput(d.Available),
                     [&](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
                       std::size_t actual = 0;
                       return libdeflate_deflate_decompress(decompressor, in.data(), in.size(), out.data(), out.size(),
                                                            &actual) == LIBDEFLATE_SUCCESS &&
                              actual == out.size();
                     });
}

// zstd frames in one call.
bool ZstdWhole(TEntryData& d, TMemoryStream& stream, TMemoryStream& plain, const TZstdDictionary* dictionary) {
  return DecodeWhole(d, stream, plain, MostZstdOutput(d.Available),
                     [&](std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
                       return TZstdFrames::DecodeWhole(in, out, dictionary);
                     });
}

// Drops the first Skip bytes handed to it and passes the rest on: a Deflate stream has to be
// decoded from its start whatever offset is wanted.
class TSkippingSink {
public:
  TSkippingSink(const TChunkSink& sink, std::uint64_t skip) : FSink(sink), FSkip(skip) {}
  void operator()(std::span<const std::uint8_t> chunk) {
    if (FSkip >= chunk.size()) {
      FSkip -= chunk.size();
      return;
    }
    chunk = chunk.subspan(static_cast<std::size_t>(FSkip));
    FSkip = 0;
    FSink(chunk);
  }

private:
  const TChunkSink& FSink;
  std::uint64_t FSkip;
};

// An archive entry read from an offset. It keeps the entry's data as opened (the encryption
// header read once) and starts each reading from a copy of it, so that readings can run at once.
class TArchiveEntryReader final : public TEntryReader {
public:
  TArchiveEntryReader(const TZipReader& zip, int index, const TEntryData& data, std::optional<std::uint64_t> length,
                      std::shared_ptr<TCipherPoints> points)
      : FZip(zip), FIndex(index), FData(data), FLength(length), FPoints(std::move(points)) {}

  std::uint64_t StatedSize() const override { return FData.Want; }
  std::optional<std::uint64_t> Length() const override { return FLength; }

  TExtractResult ReadFrom(std::uint64_t offset, const TChunkSink& sink) const override {
    if (offset >= FData.Want) return TExtractResult::Ok;
    // From the start the reading checks the CRC-32 as a whole extraction does.
    if (offset == 0) return FZip.ExtractInChunks(FIndex, sink, 0);
    TEntryData d = FData;
    if (d.Method == 0) {
      TSinkOutput out(sink);
      if (!out.Ready()) return TExtractResult::Damaged;
      if (!d.Encrypted) return CopyStored(d, out, offset);
      std::vector<TZipCryptoKeys>* points = nullptr;
      try {
        std::lock_guard lock(FPoints->Mutex);
        points = &FPoints->Points[FIndex];  // elements of an unordered_map stay where they are
      } catch (...) {
        // No memory for the note: the way starts at the entry's start.
      }
      return CopyStored(d, out, offset, points, &FPoints->Mutex);
    }
    const TChunkSink skipping = TSkippingSink(sink, offset);
    TSinkOutput out(skipping);
    if (!out.Ready()) return TExtractResult::Damaged;
    return DecodeStreaming(FZip, d.Src, d.Encrypted ? &d.Keys : nullptr, d, out);
  }

private:
  const TZipReader& FZip;
  const int FIndex;
  const TEntryData FData;
  const std::optional<std::uint64_t> FLength;
  const std::shared_ptr<TCipherPoints> FPoints;  // kept: a reopened archive notes afresh
};

// A sealed entry read from an offset: only the chunks from the one that holds it are opened.
class TSealedEntryReader final : public TEntryReader {
public:
  std::uint64_t StatedSize() const override { return Entry.Size(); }
  // The header's size is backed: opening checked the stored bytes against it.
  std::optional<std::uint64_t> Length() const override { return Entry.Size(); }
  TExtractResult ReadFrom(std::uint64_t offset, const TChunkSink& sink) const override {
    return Entry.ReadFrom(offset, sink);
  }

  TSealedEntry Entry;
};

}  // namespace

const char* ToString(TExtractResult result) {
  switch (result) {
    case TExtractResult::Ok: return "ok";
    case TExtractResult::Absent: return "no such entry";
    case TExtractResult::Empty: return "empty entry";
    case TExtractResult::WrongPassword: return "wrong password";
    case TExtractResult::Damaged: return "damaged or truncated data";
    case TExtractResult::CrcMismatch: return "CRC-32 mismatch";
    case TExtractResult::Unsupported: return "unsupported compression or encryption";
  }
  return "unknown";
}

TExtractResult TZipReader::OpenEntryData(int index, TEntryData& d, std::vector<std::uint8_t>* held) const {
  if (!FOpen || index < 0 || index >= Count()) return TExtractResult::Absent;
  const Entry& e = FEntries[static_cast<std::size_t>(index)];
  if (e.UncompressedSize == 0) return TExtractResult::Empty;
  if ((e.Method != 0 && e.Method != 8 && e.Method != kZstdMethod) || (e.Flags & kFlagStrong))
    return TExtractResult::Unsupported;
  if (e.State & kBadRecord) return TExtractResult::Damaged;

  const std::size_t size = FBytes.size();
  std::uint8_t local[30];
  if (!Copy(e.LocalOffset, local) || Le32(local) != kLocalSig) return TExtractResult::Damaged;
  const std::uint64_t dataStart = e.LocalOffset + 30 + Le16(local + 26) + Le16(local + 28);
  if (dataStart > size) return TExtractResult::Damaged;
  // Truncated data is decoded as far as it goes and then reported as damaged.
  d.Available = std::min<std::uint64_t>(e.CompressedSize, size - dataStart);
  d.Src = FBytes.data() + dataStart;
  d.Declared = e.CompressedSize;
  d.Want = e.UncompressedSize;
  d.Crc = e.Crc;
  d.Method = e.Method;
  d.Encrypted = e.Flags & kFlagEncrypted;
  const bool read = held && FFile.IsFile() && d.Available > 0 && d.Available <= kReadWholeUpTo;
  if (read) {
    try {
      d.Src = View(dataStart, static_cast<std::size_t>(d.Available), *held).data();
    } catch (const std::bad_alloc&) {
      return TExtractResult::Damaged;
    }
    d.Available = held->size();  // fewer only when the file changed under the program
  }
  if (d.Encrypted) {
    if (d.Available < 12) return TExtractResult::Damaged;
    std::uint8_t stored[12], header[12];
    if (!read && !Copy(dataStart, stored)) return TExtractResult::Damaged;
    d.Keys.Init(FPassword);
    d.Keys.Decrypt(read ? d.Src : stored, header, 12);
    // With a data descriptor the CRC was unknown when the header was written, so the check
    // byte is the high byte of the local header's modification time.
    const std::uint8_t expect = (e.Flags & kFlagDescriptor) ? local[11] : static_cast<std::uint8_t>(e.Crc >> 24);
    if (header[11] != expect) return TExtractResult::WrongPassword;
    d.Src += 12;
    d.Available -= 12;
    d.Declared -= 12;
  }
  return TExtractResult::Ok;
}

void TZipReader::ExtractToStream(std::string_view name, TMemoryStream& stream) const {
  const int index = FindFile(name);
  if (index < 0) return;
  try {
    // The archive rules serve what was decoded before a fault: the result is not wanted here.
    static_cast<void>(Extract(index, stream));
  } catch (...) {
    // Only running out of memory can get here; the callers' contract is that nothing is raised.
  }
}

bool TZipReader::IsSealed(int index) const {
  return FSealed && index >= 0 && index < Count() && !SameAscii(Name(index), kSettingsEntry);
}

TExtractResult TZipReader::OpenSealed(int index, TSealedEntry& entry) const { return OpenSealed(index, entry, nullptr); }

TExtractResult TZipReader::OpenSealed(int index, TSealedEntry& entry, std::vector<std::uint8_t>* held) const {
  TEntryData d;
  if (const TExtractResult r = OpenEntryData(index, d, held); r != TExtractResult::Ok) {
    return r == TExtractResult::Empty || r == TExtractResult::WrongPassword ? TExtractResult::Damaged : r;
  }
  // Sealed entries are stored as they are, whole.
  if (d.Method != 0 || d.Encrypted || d.Available != d.Declared || d.Declared != d.Want) return TExtractResult::Damaged;
  const TExtractResult r = entry.Open({d.Src, static_cast<std::size_t>(d.Available)}, Name(index), FContentKey);
  if (r == TExtractResult::Ok && entry.Zstd()) entry.SetDictionary(Dictionary());
  return r;
}

TExtractResult TZipReader::Extract(int index, TMemoryStream& stream, TInflatePath path) const {
  // The stored bytes of an entry decoded whole, read from the file (they outlive the decoding).
  std::vector<std::uint8_t> held;
  if (IsSealed(index)) {
    TSealedEntry entry;
    if (const TExtractResult r = OpenSealed(index, entry, &held); r != TExtractResult::Ok) return r;
    if (entry.Size() == 0) return TExtractResult::Empty;
    return entry.ExtractTo(stream);
  }
  TEntryData d;
  if (const TExtractResult r = OpenEntryData(index, d, &held); r != TExtractResult::Ok) return r;
  if (d.Want > std::numeric_limits<std::size_t>::max() - stream.Position()) return TExtractResult::Damaged;

  if (d.Method == 0) {
    TStreamOutput out(stream, d.Want, d.Available);
    const TExtractResult r = CopyStored(d, out);
    out.Finish();
    return r;
  }
  TMemoryStream plain;
  const bool zstd = d.Method == kZstdMethod;
  const std::shared_ptr<const TZstdDictionary> dictionary = zstd ? Dictionary() : nullptr;
  if (path == TInflatePath::Fastest &&
      (zstd ? ZstdWhole(d, stream, plain, dictionary.get()) : InflateWhole(d, stream, plain))) {
    return TExtractResult::Ok;
  }
  // The streaming decoder reads the input the fast attempt already decrypted, if it did.
  const bool decrypted = plain.Size() != 0;
  TStreamOutput out(stream, d.Want, zstd ? MostZstdOutput(d.Available) : MostOutput(d.Available));
  const TExtractResult r = DecodeStreaming(*this, decrypted ? plain.Memory() : d.Src, d.Encrypted && !decrypted ? &d.Keys : nullptr, d, out);
  out.Finish();
  return r;
}

std::optional<std::uint64_t> TZipReader::BackedSize(int index) const {
  TEntryData d;
  const TExtractResult r = OpenEntryData(index, d);
  if (r == TExtractResult::Empty) return 0;
  if (r != TExtractResult::Ok) return std::nullopt;
  const bool backed = d.Method == 0             ? d.Available >= d.Want && d.Declared == d.Want
                      : d.Method == kZstdMethod ? d.Want <= MostZstdOutput(d.Available)
                                                : d.Want <= MostOutput(d.Available);
  if (!backed) return std::nullopt;
  return d.Want;
}

TExtractResult TZipReader::ExtractInChunks(int index, const TChunkSink& sink, std::uint64_t wholeBuffer) const {
  if (IsSealed(index)) {
    TSealedEntry entry;
    if (const TExtractResult r = OpenSealed(index, entry); r != TExtractResult::Ok) return r;
    if (entry.Size() == 0) return TExtractResult::Empty;
    if (entry.Size() > wholeBuffer) return entry.ReadFrom(0, sink);
    // Whole, so that a damaged entry hands out nothing at all.
    TMemoryStream stream;
    const TExtractResult r = entry.ExtractTo(stream);
    if (r == TExtractResult::Ok) sink({stream.Memory(), stream.Size()});
    return r;
  }
  TEntryData d;
  if (const TExtractResult r = OpenEntryData(index, d); r != TExtractResult::Ok) return r;
  if (d.Method != 0 && d.Want <= wholeBuffer) {
    TMemoryStream stream;
    const TExtractResult r = Extract(index, stream);
    sink({stream.Memory(), stream.Size()});
    return r;
  }
  TSinkOutput out(sink);
  if (!out.Ready()) return TExtractResult::Damaged;
  if (d.Method == 0) return CopyStored(d, out);
  return DecodeStreaming(*this, d.Src, d.Encrypted ? &d.Keys : nullptr, d, out);
}

TZipReader::TZipReader(std::string password)
    : FPassword(std::move(password)), FCipherPoints(std::make_shared<TCipherPoints>()), FDictionary(std::make_shared<TDictionarySlot>()) {}
TZipReader::~TZipReader() = default;
TZipReader::TZipReader(TZipReader&&) noexcept = default;

void TZipReader::ForgetCipherPoints() {
  FCipherPoints = std::make_shared<TCipherPoints>();
  FDictionary = std::make_shared<TDictionarySlot>();  // it too belongs to the bytes read before
}

void TZipReader::SetContentKey(const TContentKey& key) {
  FContentKey = key;
  // A protected publication's dictionary opens only with the key: read it again.
  FDictionary = std::make_shared<TDictionarySlot>();
}

std::shared_ptr<const TZstdDictionary> TZipReader::Dictionary() const {
  const std::shared_ptr<TDictionarySlot> slot = FDictionary;
  if (!slot) return nullptr;
  std::lock_guard lock(slot->Mutex);
  if (slot->Loaded || slot->Loading) return slot->Value;
  slot->Loading = true;
  try {
    TMemoryStream bytes;
    const int index = FindFile(kCompactDictionaryEntry);
    if (index >= 0 && Extract(index, bytes) == TExtractResult::Ok) slot->Value = TZstdDictionary::Load({bytes.Memory(), bytes.Size()});
  } catch (...) {
    slot->Value = nullptr;  // out of memory: the entries that need it are damaged
  }
  slot->Loading = false;
  slot->Loaded = true;
  return slot->Value;
}

std::unique_ptr<TEntryReader> TZipReader::OpenReader(int index) const {
  try {
    if (IsSealed(index)) {
      auto reader = std::make_unique<TSealedEntryReader>();
      if (OpenSealed(index, reader->Entry) != TExtractResult::Ok || reader->Entry.Size() == 0) return nullptr;
      return reader;
    }
    TEntryData d;
    if (!FCipherPoints || OpenEntryData(index, d) != TExtractResult::Ok) return nullptr;
    return std::make_unique<TArchiveEntryReader>(*this, index, d, BackedSize(index), FCipherPoints);
  } catch (...) {
    return nullptr;  // out of memory for the reader
  }
}

}  // namespace tolvane
