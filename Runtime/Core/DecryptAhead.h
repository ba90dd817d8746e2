// The archive password's cipher run ahead on a thread of its own: the cipher is a serial chain
// over every byte of an entry (about 130 MiB/s on one core), so a long encrypted Deflate entry
// is decoded fastest when it is decrypted on one core while the inflater works on another.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "Runtime/Core/ZipCrypto.h"

namespace tolvane {

class TDecryptAhead {
public:
  // Pieces handed out, and how many may wait decrypted ahead of the reader.
  static constexpr std::size_t kPiece = 256 * 1024;
  static constexpr std::size_t kPieces = 4;

  // Starts decrypting size bytes at data with keys (ready for the first byte); data must stay
  // readable until this object is gone. Throws std::bad_alloc or std::system_error when its
  // memory or its thread cannot be had (the caller then decrypts as it reads).
  TDecryptAhead(const std::uint8_t* data, std::uint64_t size, const TZipCryptoKeys& keys);
  // Stops the thread, also in the middle of the entry.
  ~TDecryptAhead();
  TDecryptAhead(const TDecryptAhead&) = delete;
  TDecryptAhead& operator=(const TDecryptAhead&) = delete;

  // The next piece in order (empty at the end), waiting for it if need be. It stays valid until
  // the next call. One reader thread only.
  std::span<const std::uint8_t> Next();

private:
  void Run(TZipCryptoKeys keys);

  const std::uint8_t* const FData;
  const std::uint64_t FSize;
  std::unique_ptr<std::uint8_t[]> FBuffer;  // kPieces pieces, used in turn
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::uint64_t FMade = 0;   // pieces decrypted
  std::uint64_t FTaken = 0;  // pieces handed out (the last one may still be read)
  bool FStop = false;
  std::thread FThread;  // last: it starts once everything above is ready
};

}  // namespace tolvane
