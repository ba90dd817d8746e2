/*
 * Runs the compression method chosen for an entry, over its whole bytes or over one piece at a
 * time. MethodFor picks the method from the entry's name, and the caller passes it back to Whole
 * or Piece. The zstd state exists only when a compact form was given, so asking for zstd without
 * one throws.
 */
#include "Tools/Pack/EntryCompressor.h"

#include <zstd.h>

#include <stdexcept>

namespace tolvane {

TEntryCompressor::TEntryCompressor(int deflateLevel, std::shared_ptr<const TCompactForm> compact)
    : FLevel(deflateLevel), FDeflater(deflateLevel), FCompact(std::move(compact)) {
  // Tests the member, since the parameter has been moved from.
  if (FCompact) {
    FZstd = ZSTD_createCCtx();
    if (!FZstd) throw std::runtime_error("cannot start compression (out of memory)");
  }
}

// ZSTD_freeCCtx accepts null, the case without a compact form.
TEntryCompressor::~TEntryCompressor() { ZSTD_freeCCtx(FZstd); }

TZipWriter::TMethod TEntryCompressor::MethodFor(std::string_view name, const TCompactForm* compact) {
  return compact && IsCompactText(name) ? TZipWriter::TMethod::Zstd : TZipWriter::TMethod::Deflate;
}

std::string TEntryCompressor::Zstd(std::string_view bytes) {
  if (!FZstd) throw std::logic_error("zstd entries need the compact form");
  // Sized for the worst case and cut to the real length below.
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  // The frame names the dictionary by its ID and gives its content size; the ZIP CRC-32 makes
  // zstd's own checksum needless.
  const std::size_t n =
      FCompact->Prepared()
          ? ZSTD_compress_usingCDict(FZstd, out.data(), out.size(), bytes.data(), bytes.size(), FCompact->Prepared())
          : ZSTD_compressCCtx(FZstd, out.data(), out.size(), bytes.data(), bytes.size(), FCompact->Level());
  // zstd reports errors through the returned size, so it must be tested before it is used as a
  // length.
  if (ZSTD_isError(n)) throw std::runtime_error(std::string("compression failed: ") + ZSTD_getErrorName(n));
  out.resize(n);
  return out;
}

std::string TEntryCompressor::Whole(TZipWriter::TMethod method, std::string_view bytes) {
  switch (method) {
    case TZipWriter::TMethod::Stored: return std::string(bytes);
    case TZipWriter::TMethod::Deflate: return FDeflater.Whole(bytes);
    case TZipWriter::TMethod::Zstd: return Zstd(bytes);
  }
  throw std::logic_error("no such method");
}

// Only Deflate uses before and last. Each zstd piece is a complete frame, and frames laid end to
// end decode to the joined content.
std::string TEntryCompressor::Piece(TZipWriter::TMethod method, std::string_view before, std::string_view piece,
                                    bool last) {
  switch (method) {
    case TZipWriter::TMethod::Stored: return std::string(piece);
    case TZipWriter::TMethod::Deflate: return DeflatePiece(before, piece, last, FLevel);
    case TZipWriter::TMethod::Zstd: return Zstd(piece);
  }
  throw std::logic_error("no such method");
}

}  // namespace tolvane
