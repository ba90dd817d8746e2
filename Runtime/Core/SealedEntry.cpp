/*
 * Turns a file into a sealed entry and reads it back, whole or from an offset. Seal compresses the
 * file when that pays and leaves the header and the chunks to TEntrySealer. For reading, Open must
 * return Ok first: it checks the header against the stored length and fills the fields that the
 * other methods rely on, and it keeps only a view, so the stored bytes must outlive the object.
 * ExtractTo and ReadFrom both get their data through OpenChunk, which authenticates one chunk at a
 * time, and then decode it if the entry is compressed. A dictionary, where the zstd frames need
 * one, has to be set before either is called.
 */
#include "Runtime/Core/SealedEntry.h"

#include <libdeflate.h>
#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "Runtime/Core/EntrySealer.h"

namespace tolvane {

namespace {

constexpr char kMagic[8] = {'T', 'V', 'N', 'S', 'E', 'A', 'L', '1'};
// Chunks of 4 KiB to 16 MiB. The upper bound also caps the buffers that ReadFrom allocates before
// any chunk has authenticated the header.
constexpr unsigned kMinShift = 12, kMaxShift = 24;

void Put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t Get64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The index makes the nonce differ between the chunks of an entry, the random prefix between
// entries under the same key. The layout must match what the sealer wrote, or no chunk opens.
void Nonce(const std::uint8_t* header, std::uint64_t index, std::uint8_t nonce[24]) {
  std::memcpy(nonce, header + 32, 16);
  Put64(nonce + 16, index);
}

struct TCompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Raw Deflate of plain, or empty when it does not save an eighth.
std::string Deflated(std::string_view plain) {
  std::unique_ptr<libdeflate_compressor, TCompressorDeleter> c(libdeflate_alloc_compressor(9));
  if (!c) throw std::bad_alloc();
  // The buffer is the limit itself: 800 bytes get room for 700, and a result of 701 does not fit,
  // so libdeflate returns 0 and Seal stores the file uncompressed.
  std::string out(plain.size() - plain.size() / 8, '\0');
  const std::size_t n = libdeflate_deflate_compress(c.get(), plain.data(), plain.size(), out.data(), out.size());
  out.resize(n);  // 0 when it did not fit
  return out;
}

}  // namespace

std::string TSealedEntry::Seal(std::string_view name, std::string_view plain, const TContentKey& key, bool compress) {
  // Files under 64 bytes are stored without trying. An empty result means "not compressed" from
  // here on, and it also selects method 0 below.
  const std::string deflated = compress && plain.size() >= 64 ? Deflated(plain) : std::string();
  const std::string_view stream = deflated.empty() ? plain : std::string_view(deflated);
  const TEntrySealer sealer(name, key, plain.size(), stream.size(), deflated.empty() ? 0 : 8);
  std::string out = sealer.Header();
  out.reserve(sealer.SealedSize());
  sealer.SealChunks(0, stream, out);
  return out;
}

TExtractResult TSealedEntry::Open(std::span<const std::uint8_t> stored, std::string_view name, const TContentKey& key) {
  if (!key.IsSet()) return TExtractResult::WrongPassword;
  // Calling it again is harmless: sodium_init returns 1 when the library is already set up, and
  // only a negative value is a failure.
  if (sodium_init() < 0) return TExtractResult::Damaged;
  if (stored.size() < kHeaderSize) return TExtractResult::Damaged;
  const std::uint8_t* h = stored.data();
  if (std::memcmp(h, kMagic, 8) != 0 || (h[8] != 0 && h[8] != 8 && h[8] != kZstdMethod) || h[9] < kMinShift ||
      h[9] > kMaxShift)
    return TExtractResult::Damaged;
  for (int i = 10; i < 16; ++i)
    if (h[i] != 0) return TExtractResult::Damaged;
  // The fields change from here on, so after a later failure they may describe a refused header;
  // the object is usable only once Open has returned Ok.
  FShift = h[9];
  FMethod = h[8];
  FSize = Get64(h + 16);
  FStream = Get64(h + 24);
  if (FMethod == 0 && FStream != FSize) return TExtractResult::Damaged;
  // Deflate cannot expand more than about 1032:1: a larger claim is not trusted for memory.
  if (FMethod == 8 && FSize / 1032 > FStream + 1) return TExtractResult::Damaged;
  if (FMethod == kZstdMethod && FSize > MostZstdOutput(FStream)) return TExtractResult::Damaged;
  const std::uint64_t body = stored.size() - kHeaderSize;
  // Comes before the chunk count, because a huge claimed size could otherwise overflow the sums in
  // the next two steps.
  if (FStream > body) return TExtractResult::Damaged;
  // With 64 KiB chunks a stream of 150000 bytes gives (150000 + 65535) >> 16 = 3 chunks, so body
  // must be 150000 + 48. An empty stream would give 0 and is raised to its one empty chunk.
  FChunks = std::max<std::uint64_t>(1, (FStream + ChunkSize() - 1) >> FShift);
  if (body != FStream + FChunks * kTagSize) return TExtractResult::Damaged;
  FStored = stored;
  FKey = key;
  FAd.assign(reinterpret_cast<const char*>(h), kHeaderSize);
  // Holds the place of the last-chunk byte, which OpenChunk fills in.
  FAd += '\0';
  FAd += name;
  return TExtractResult::Ok;
}

bool TSealedEntry::OpenChunk(std::uint64_t index, std::uint8_t* out, std::size_t& n) const {
  n = 0;
  if (index >= FChunks) return false;
  // Offset in the stream; the stored position also skips the header and a tag for each earlier
  // chunk. In the 150000-byte example chunk 2 has at = 131072, is 18928 bytes long and starts at
  // 48 + 131072 + 32 = 131152.
  const std::uint64_t at = index << FShift;
  const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(ChunkSize(), FStream - at));
  const std::uint8_t* from = FStored.data() + kHeaderSize + at + index * kTagSize;
  std::uint8_t nonce[24];
  Nonce(FStored.data(), index, nonce);
  // The last-chunk byte differs per chunk; the rest of the additional data is the entry's.
  thread_local std::string ad;
  // A copy for each thread, so that this const method leaves FAd alone and can run on several
  // threads at once, while the buffer is reused from chunk to chunk.
  ad = FAd;
  ad[kHeaderSize] = index + 1 == FChunks ? 1 : 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(out, nullptr, from, length, from + length,
                                                          reinterpret_cast<const unsigned char*>(ad.data()), ad.size(),
                                                          nonce, FKey.Bytes()) != 0) {
    return false;
  }
  n = length;
  return true;
}

TExtractResult TSealedEntry::ExtractTo(TMemoryStream& stream) const {
  const std::size_t oldSize = stream.Size();
  const std::size_t start = stream.Position();
  // Keeps start + FSize from wrapping round and the casts to size_t below from cutting a size
  // short.
  if (FSize > SIZE_MAX - start || FStream > SIZE_MAX) return TExtractResult::Damaged;
  try {
    // The stream is opened straight into place for a stored file, into scratch for a compressed one.
    TMemoryStream scratch;
    std::uint8_t* to = nullptr;
    if (Compressed()) {
      scratch.SetSize(std::max<std::size_t>(static_cast<std::size_t>(FStream), 1));
      to = scratch.Memory();
    }
    // Never shrinks the stream: with 100 bytes in it and a 20-byte file written at 40, it stays at
    // 100, the bytes from 60 on are kept and the position ends at 60.
    stream.SetSize(std::max<std::size_t>(oldSize, start + static_cast<std::size_t>(FSize)));
    // A position past the old end leaves a gap, which is filled with zeros.
    if (start > oldSize) std::memset(stream.Memory() + oldSize, 0, start - oldSize);
    // Taken only after SetSize, so that no pointer from before the resize is used.
    if (!Compressed()) to = stream.Memory() + start;
    bool ok = true;
    for (std::uint64_t i = 0; ok && i < FChunks; ++i) {
      std::size_t n = 0;
      // Every chunk but the last is full, so the opened chunks lie end to end and form the stream
      // without gaps.
      ok = OpenChunk(i, to + (i << FShift), n);
    }
    if (ok && Zstd()) {
      ok = TZstdFrames::DecodeWhole({scratch.Memory(), static_cast<std::size_t>(FStream)},
                                    {stream.Memory() + start, static_cast<std::size_t>(FSize)}, FDictionary.get());
    } else if (ok && Compressed()) {
      struct TDeleter {
        void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
      };
      std::unique_ptr<libdeflate_decompressor, TDeleter> d(libdeflate_alloc_decompressor());
      std::size_t actual = 0;
      // When it is given actual, libdeflate reports success for output shorter than the room too,
      // hence the comparison with FSize.
      ok = d && libdeflate_deflate_decompress(d.get(), scratch.Memory(), static_cast<std::size_t>(FStream), stream.Memory() + start, static_cast<std::size_t>(FSize), &actual) == LIBDEFLATE_SUCCESS &&
           actual == FSize;
    }
    if (!ok) {
      stream.SetSize(oldSize);
      return TExtractResult::Damaged;
    }
    stream.SetPosition(start + static_cast<std::size_t>(FSize));
    return TExtractResult::Ok;
  } catch (const std::bad_alloc&) {
    stream.SetSize(oldSize);
    return TExtractResult::Damaged;
  }
}

TExtractResult TSealedEntry::ReadZstdFrom(std::uint64_t offset, const TZipReader::TChunkSink& sink, std::uint8_t* chunk,
                                          std::uint8_t* out) const {
  // Frames need not line up with chunks, so a single decoder carries its state across all of them.
  TZstdFrames frames(FDictionary);
  std::uint64_t produced = 0;
  TZstdFrames::TStatus status = TZstdFrames::TStatus::Going;
  for (std::uint64_t i = 0; i < FChunks; ++i) {
    std::size_t n = 0;
    if (!OpenChunk(i, chunk, n)) return TExtractResult::Damaged;
    std::span<const std::uint8_t> in(chunk, n);
    const bool lastChunk = i + 1 == FChunks;
    // Every byte of input is taken, and on the last chunk every byte of output flushed.
    do {
      std::span<std::uint8_t> room(out, ChunkSize());
      status = frames.Decode(in, room);
      if (status == TZstdFrames::TStatus::Damaged) return TExtractResult::Damaged;
      const std::size_t got = ChunkSize() - room.size();
      // Checked before sink is called, so no more than the stated size is ever handed out.
      if (produced + got > FSize) return TExtractResult::Damaged;
      const std::uint64_t from = produced;
      produced += got;
      if (produced > offset) {
        // For offset 100000 and full 64 KiB rounds, the first ends at 65536 and is dropped, the
        // second starts at 65536 and skips 34464 bytes, and later ones skip none.
        const std::size_t skip = from < offset ? static_cast<std::size_t>(offset - from) : 0;
        sink({out + skip, got - skip});
      }
      // No output and no input left means no progress: without this, a last chunk that ends inside
      // a frame would loop for ever. The final check then reports it as Damaged.
      if (got == 0 && in.empty()) break;
    } while (!in.empty() || (lastChunk && status != TZstdFrames::TStatus::FrameEnd));
  }
  return status == TZstdFrames::TStatus::FrameEnd && produced == FSize ? TExtractResult::Ok : TExtractResult::Damaged;
}

TExtractResult TSealedEntry::ReadFrom(std::uint64_t offset, const TZipReader::TChunkSink& sink) const {
  // Past this point offset lies inside the file, so for a stored one offset >> FShift is a valid
  // chunk index.
  if (offset >= FSize) return TExtractResult::Ok;
  std::unique_ptr<std::uint8_t[]> chunk(new (std::nothrow) std::uint8_t[ChunkSize()]);
  if (!chunk) return TExtractResult::Damaged;
  if (!Compressed()) {
    for (std::uint64_t i = offset >> FShift; i < FChunks; ++i) {
      std::size_t n = 0;
      if (!OpenChunk(i, chunk.get(), n)) return TExtractResult::Damaged;
      // Only the first chunk is entered part way: offset 70000 with 64 KiB chunks starts in chunk
      // 1 and skips 4464 bytes.
      const std::size_t skip = i == (offset >> FShift) ? static_cast<std::size_t>(offset & (ChunkSize() - 1)) : 0;
      if (n > skip) sink({chunk.get() + skip, n - skip});
    }
    return TExtractResult::Ok;
  }
  // Compressed: decoded from the start, the bytes before offset dropped.
  std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[ChunkSize()]);
  if (!out) return TExtractResult::Damaged;
  if (Zstd()) return ReadZstdFrom(offset, sink, chunk.get(), out.get());
  z_stream z{};
  // Negative window bits select raw Deflate, without the zlib header and checksum, which is what
  // Deflated writes.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return TExtractResult::Damaged;
  // Frees the inflate state on every return below and also when sink throws.
  struct TEnd {
    z_stream* Z;
    ~TEnd() { inflateEnd(Z); }
  } end{&z};
  std::uint64_t produced = 0;
  int rc = Z_OK;
  std::uint64_t i = 0;
  // Stops at the end of the Deflate stream, so that i afterwards tells whether any chunks were
  // left over.
  for (; i < FChunks && rc != Z_STREAM_END; ++i) {
    std::size_t n = 0;
    if (!OpenChunk(i, chunk.get(), n)) return TExtractResult::Damaged;
    z.next_in = chunk.get();
    z.avail_in = static_cast<uInt>(n);
    do {
      z.next_out = out.get();
      z.avail_out = static_cast<uInt>(ChunkSize());
      rc = inflate(&z, Z_NO_FLUSH);
      // Not a fault: when a round fills out exactly, the loop asks again in case more output is
      // pending, and with no input left inflate answers this way.
      if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // wants the next chunk
      if (rc != Z_OK && rc != Z_STREAM_END) return TExtractResult::Damaged;
      const std::size_t got = ChunkSize() - z.avail_out;
      if (produced + got > FSize) return TExtractResult::Damaged;
      const std::uint64_t from = produced;
      produced += got;
      if (produced > offset) {
        const std::size_t skip = from < offset ? static_cast<std::size_t>(offset - from) : 0;
        sink({out.get() + skip, got - skip});
      }
    } while (rc != Z_STREAM_END && (z.avail_in > 0 || z.avail_out == 0));
  }
  // The Deflate stream must end with the last chunk, not before it.
  if (i != FChunks || z.avail_in != 0) return TExtractResult::Damaged;
  // A stream that ran out early leaves rc short of Z_STREAM_END. Bytes may already have reached
  // sink by then, so a caller has to look at the result.
  return rc == Z_STREAM_END && produced == FSize ? TExtractResult::Ok : TExtractResult::Damaged;
}

}  // namespace tolvane
