#include "Runtime/Core/DecryptAhead.h"

#include <algorithm>

namespace tolvane {

TDecryptAhead::TDecryptAhead(const std::uint8_t* data, std::uint64_t size, const TZipCryptoKeys& keys)
    : FData(data), FSize(size), FBuffer(new std::uint8_t[kPiece * kPieces]), FThread(&TDecryptAhead::Run, this, keys) {}

TDecryptAhead::~TDecryptAhead() {
  {
    std::lock_guard lock(FMutex);
    FStop = true;
  }
  FChanged.notify_all();
  FThread.join();
}

void TDecryptAhead::Run(TZipCryptoKeys keys) {
  for (std::uint64_t at = 0, piece = 0; at < FSize; at += kPiece, ++piece) {
    {
      // The piece handed out last may still be read: its slot is free only once the reader
      // has asked for the one after it.
      std::unique_lock lock(FMutex);
      FChanged.wait(lock, [&] { return FStop || piece + 1 < FTaken + kPieces; });
      if (FStop) return;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, FSize - at));
    keys.Decrypt(FData + at, FBuffer.get() + (piece % kPieces) * kPiece, n);
    {
      std::lock_guard lock(FMutex);
      FMade = piece + 1;
    }
    FChanged.notify_all();
  }
}

std::span<const std::uint8_t> TDecryptAhead::Next() {
  const std::uint64_t piece = FTaken;
  const std::uint64_t at = piece * kPiece;
  if (at >= FSize) return {};
  {
    std::unique_lock lock(FMutex);
    ++FTaken;
    FChanged.notify_all();  // the slot before this piece is free now
    FChanged.wait(lock, [&] { return FMade > piece; });
  }
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, FSize - at));
  return {FBuffer.get() + (piece % kPieces) * kPiece, n};
}

}  // namespace tolvane
