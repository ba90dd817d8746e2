/*
 * Produces raw Deflate data in two ways: Whole packs a complete buffer with libdeflate in one
 * call, while DeflatePiece runs a fresh zlib stream for one part of a longer entry. Pieces share
 * no state between calls, so they can be made in any order but must be joined in the entry's
 * order.
 */
#include "Tools/Pack/Deflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

namespace tolvane {

void TDeflater::TFree::operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }

TDeflater::TDeflater(int level) : FCompressor(libdeflate_alloc_compressor(level)) {
  if (!FCompressor) throw std::runtime_error("cannot start compression (out of memory)");
}

TDeflater::~TDeflater() = default;

std::string TDeflater::Whole(std::string_view bytes) {
  std::string out;
  out.resize(libdeflate_deflate_compress_bound(FCompressor.get(), bytes.size()));
  const std::size_t n =
      libdeflate_deflate_compress(FCompressor.get(), bytes.data(), bytes.size(), out.data(), out.size());
  // The bound always suffices; 0 would mean it did not.
  if (n == 0) throw std::runtime_error("compression failed");
  out.resize(n);
  return out;
}

std::string DeflatePiece(std::string_view dictionary, std::string_view piece, bool last, int level) {
  z_stream z{};
  // The negative window size selects raw Deflate, with no zlib header or checksum; the clamp
  // brings a level such as 12 down to zlib's highest, 9.
  if (deflateInit2(&z, std::clamp(level, 1, 9), Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("cannot start compression");
  struct TEnd {
    z_stream* Z;
    ~TEnd() { deflateEnd(Z); }
  } end{&z};
  // Keeps the tail, the bytes nearest the piece, since Deflate matches reach back at most 32768
  // bytes.
  if (dictionary.size() > 32768) dictionary.remove_prefix(dictionary.size() - 32768);
  if (!dictionary.empty() &&
      deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dictionary.data()),
                           static_cast<uInt>(dictionary.size())) != Z_OK) {
    throw std::runtime_error("cannot start compression");
  }
  std::string out;
  // Pieces are at most a few MiB, well below uInt's range.
  out.resize(deflateBound(&z, static_cast<uLong>(piece.size())) + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
  z.avail_in = static_cast<uInt>(piece.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    const int rc = deflate(&z, flush);
    // A sync flush is complete only when room is left over; a full buffer may mean that zlib still
    // holds output, so the loop grows it and calls again.
    if (last ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0 && z.avail_out > 0)) break;
    if ((rc != Z_OK && rc != Z_BUF_ERROR) || z.avail_out > 0) throw std::runtime_error("compression failed");
    {
      // avail_out is 0 here, so the old size is all used. next_out must be set anew because resize
      // may move the data.
      const std::size_t used = out.size();
      out.resize(used * 2);
      z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
      z.avail_out = static_cast<uInt>(out.size() - used);
    }
  }
  out.resize(out.size() - z.avail_out);
  return out;
}

}  // namespace tolvane
