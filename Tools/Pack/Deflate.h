// Raw Deflate for the packer: whole entries with libdeflate, and pieces of one long entry
// that are compressed apart (on several cores) and joined into one Deflate stream.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct libdeflate_compressor;

namespace tolvane {

// The compression level the packer uses unless told otherwise. libdeflate's level 7 packs
// the Python documentation smaller than zip -9 at about a third of its time per core; 8 and
// 9 gain 0.7 % more for twice the time.
inline constexpr int kPackLevel = 7;

// One compressor per thread (libdeflate's compressors are not shared).
class TDeflater {
public:
  explicit TDeflater(int level);
  ~TDeflater();
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  // The whole of bytes as one raw Deflate stream. Throws std::runtime_error on failure.
  std::string Whole(std::string_view bytes);

private:
  struct TFree {
    void operator()(libdeflate_compressor* c) const;
  };
  std::unique_ptr<libdeflate_compressor, TFree> FCompressor;
};

// One piece of a long entry, compressed with zlib so that the pieces join: dictionary is the
// (up to) 32 KiB of the entry just before piece, so matches reach back across the seam as
// they would in one stream; a piece that is not the last ends on a byte boundary with an
// empty non-final block, the last one with the final block. The pieces' outputs, one after
// the other, are the entry's Deflate stream.
std::string DeflatePiece(std::string_view dictionary, std::string_view piece, bool last, int level);

}  // namespace tolvane
