/*
 * Encrypts an entry's stream with XChaCha20-Poly1305 in 64 KiB chunks, each followed by its own
 * tag. The constructor fixes the header, the random nonce prefix and the authenticated data;
 * SealChunks only reads these, so runs of chunks can be sealed in any order and joined by index.
 * SealChunks does not write the header, which callers take from Header().
 */
#include "Runtime/Core/EntrySealer.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "Runtime/Core/ZstdFrames.h"

namespace tolvane {

namespace {

void Put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t ChunksOf(std::uint64_t streamSize) {
  // Rounds up, and gives an empty stream one chunk so that it still carries a tag: 0 bytes make 1
  // chunk, 65536 make 1, 65537 make 2.
  return std::max<std::uint64_t>(1, (streamSize + TEntrySealer::kChunkSize - 1) >> TEntrySealer::kChunkShift);
}

}  // namespace

TEntrySealer::TEntrySealer(std::string_view name, const TContentKey& key, std::uint64_t size,
                           std::uint64_t streamSize, std::uint8_t method)
    : FKey(key), FStream(streamSize), FChunks(ChunksOf(streamSize)) {
  if (sodium_init() < 0) throw std::runtime_error("the cryptography library cannot start");
  std::uint8_t header[kHeaderSize] = {'T', 'V', 'N', 'S', 'E', 'A', 'L', '1'};
  if (method != 0 && method != 8 && method != kZstdMethod) throw std::logic_error("no such sealed method");
  header[8] = method;
  header[9] = kChunkShift;
  Put64(header + 16, size);
  Put64(header + 24, streamSize);
  randombytes_buf(header + 32, 16);
  FHeader.assign(reinterpret_cast<const char*>(header), kHeaderSize);
  FAd = FHeader;
  // Holds the place of the last-chunk byte at index kHeaderSize; SealChunks sets it in its own
  // copy.
  FAd += '\0';
  FAd += name;
}

bool TEntrySealer::WorthCompressing(std::uint64_t size, std::uint64_t compressed) {
  return size >= 64 && compressed <= size - size / 8;
}

std::uint64_t TEntrySealer::SealedSize(std::uint64_t streamSize) {
  return kHeaderSize + streamSize + ChunksOf(streamSize) * kTagSize;
}

void TEntrySealer::SealChunks(std::uint64_t first, std::string_view stream, std::string& out) const {
  const std::uint64_t at = first << kChunkShift;
  // While first < FChunks, at cannot exceed FStream, so the subtraction does not wrap; the check
  // below keeps the same order of tests.
  const bool reachesEnd = first < FChunks && stream.size() == FStream - at;
  if (first >= FChunks || stream.size() > FStream - at || (!reachesEnd && stream.size() % kChunkSize != 0) ||
      (stream.empty() && !reachesEnd)) {
    throw std::logic_error("the bytes to seal do not lie on the entry's chunks");
  }
  const std::size_t count = std::max<std::size_t>(1, (stream.size() + kChunkSize - 1) >> kChunkShift);
  const std::size_t start = out.size();
  out.resize(start + stream.size() + count * kTagSize);
  auto* to = reinterpret_cast<unsigned char*>(out.data()) + start;
  const auto* from = reinterpret_cast<const unsigned char*>(stream.data());
  std::string ad = FAd;
  std::uint8_t nonce[24];
  std::memcpy(nonce, FHeader.data() + 32, 16);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t index = first + i;
    const std::size_t n = std::min(kChunkSize, stream.size() - (i << kChunkShift));
    // Authenticating this flag keeps a stream cut at a chunk boundary from passing as complete.
    ad[kHeaderSize] = index + 1 == FChunks ? 1 : 0;
    // The index gives each chunk its own nonce under the entry's prefix.
    Put64(nonce + 16, index);
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(to, to + n, nullptr, from, n,
                                                        reinterpret_cast<const unsigned char*>(ad.data()), ad.size(),
                                                        nullptr, nonce, FKey.Bytes());
    from += n;
    to += n + kTagSize;
  }
}

}  // namespace tolvane
