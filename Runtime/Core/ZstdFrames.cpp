#include "Runtime/Core/ZstdFrames.h"

#include <zstd.h>

#include <new>

namespace tolvane {

namespace {

// The dictionary the first frame of in asks for: ok is false when in does not start with a zstd
// frame header, or names a dictionary other than dictionary (or one when there is none).
const ZSTD_DDict* DictionaryFor(std::span<const std::uint8_t> in, const TZstdDictionary* dictionary, bool& ok) {
  ok = in.size() >= 4 && in[0] == 0x28 && in[1] == 0xB5 && in[2] == 0x2F && in[3] == 0xFD;  // ZSTD_MAGICNUMBER
  const unsigned id = ok ? ZSTD_getDictID_fromFrame(in.data(), in.size()) : 0;
  if (id == 0) return nullptr;
  ok = dictionary && dictionary->Id() == id;
  return ok ? dictionary->Prepared() : nullptr;
}

}  // namespace

std::shared_ptr<const TZstdDictionary> TZstdDictionary::Load(std::span<const std::uint8_t> bytes) {
  const unsigned id = ZSTD_getDictID_fromDict(bytes.data(), bytes.size());
  if (id == 0) return nullptr;  // raw content, or not a dictionary at all
  std::shared_ptr<TZstdDictionary> dictionary(new (std::nothrow) TZstdDictionary);
  if (!dictionary) return nullptr;
  // ZSTD_createDDict checks the dictionary's entropy tables as it reads them.
  dictionary->FPrepared = ZSTD_createDDict(bytes.data(), bytes.size());
  if (!dictionary->FPrepared) return nullptr;
  dictionary->FId = id;
  return dictionary;
}

TZstdDictionary::~TZstdDictionary() { ZSTD_freeDDict(FPrepared); }

TZstdFrames::TZstdFrames(std::shared_ptr<const TZstdDictionary> dictionary)
    : FDictionary(std::move(dictionary)), FContext(ZSTD_createDCtx()) {
  // Frames were written with the archive's own window; a larger one is refused, not honoured.
  if (FContext) ZSTD_DCtx_setParameter(FContext, ZSTD_d_windowLogMax, 27);
}

TZstdFrames::~TZstdFrames() { ZSTD_freeDCtx(FContext); }

bool TZstdFrames::Start(std::span<const std::uint8_t> in) {
  bool ok = false;
  const ZSTD_DDict* wanted = DictionaryFor(in, FDictionary.get(), ok);
  if (!ok) return false;
  return !ZSTD_isError(ZSTD_DCtx_refDDict(FContext, wanted));
}

TZstdFrames::TStatus TZstdFrames::Decode(std::span<const std::uint8_t>& in, std::span<std::uint8_t>& out) {
  if (FFailed || !FContext) return TStatus::Damaged;
  if (!FStarted) {
    // The first frame's header must be whole before the dictionary can be chosen; the callers'
    // first piece of input is far longer than the 18 bytes a header takes at most.
    if (in.empty()) return TStatus::Going;
    if (!Start(in)) {
      FFailed = true;
      return TStatus::Damaged;
    }
    FStarted = true;
  }
  ZSTD_inBuffer input{in.data(), in.size(), 0};
  ZSTD_outBuffer output{out.data(), out.size(), 0};
  const std::size_t r = ZSTD_decompressStream(FContext, &output, &input);
  in = in.subspan(input.pos);
  out = out.subspan(output.pos);
  if (ZSTD_isError(r)) {
    FFailed = true;
    return TStatus::Damaged;
  }
  return r == 0 ? TStatus::FrameEnd : TStatus::Going;
}

bool TZstdFrames::DecodeWhole(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                              const TZstdDictionary* dictionary) {
  bool ok = false;
  const ZSTD_DDict* wanted = DictionaryFor(in, dictionary, ok);
  if (!ok) return false;
  struct TFree {
    void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
  };
  // One context per thread, kept: pages are decoded one after the other on the same threads.
  thread_local std::unique_ptr<ZSTD_DCtx, TFree> context(ZSTD_createDCtx());
  if (!context) return false;
  const std::size_t n = ZSTD_decompress_usingDDict(context.get(), out.data(), out.size(), in.data(), in.size(), wanted);
  return !ZSTD_isError(n) && n == out.size();
}

}  // namespace tolvane
