// How the packer makes one entry's bytes smaller: the one place that chooses the compression
// method of an entry and runs it (Deflate, the form every ZIP tool reads; or, in the compact
// form, zstd against the site's dictionary for its texts).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Tools/Pack/CompactForm.h"
#include "Tools/Pack/Deflate.h"
#include "Tools/Pack/ZipWriter.h"

struct ZSTD_CCtx_s;

namespace tolvane {

// One per thread (it holds the compressors' state).
class TEntryCompressor {
public:
  // compact: the compact form's dictionary and level; null for the ordinary form.
  TEntryCompressor(int deflateLevel, std::shared_ptr<const TCompactForm> compact);
  ~TEntryCompressor();
  TEntryCompressor(const TEntryCompressor&) = delete;
  TEntryCompressor& operator=(const TEntryCompressor&) = delete;

  // The method of the entry called name: zstd for the compact form's texts, else Deflate.
  static TZipWriter::TMethod MethodFor(std::string_view name, const TCompactForm* compact);

  // The whole of bytes compressed by method (Stored: as they are). Throws std::runtime_error.
  std::string Whole(TZipWriter::TMethod method, std::string_view bytes);
  // One piece of a long entry, before being the (up to 32 KiB of the) entry just before it.
  // Deflate pieces join into one stream (DeflatePiece); zstd pieces are frames of their own,
  // which follow each other in the entry.
  std::string Piece(TZipWriter::TMethod method, std::string_view before, std::string_view piece, bool last);

private:
  std::string Zstd(std::string_view bytes);

  int FLevel;
  TDeflater FDeflater;
  std::shared_ptr<const TCompactForm> FCompact;
  ZSTD_CCtx_s* FZstd = nullptr;
};

}  // namespace tolvane
