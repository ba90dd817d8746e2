#include "Shared/Core/MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tolvane {

void TMemoryStream::Reserve(std::size_t capacity) {
  if (capacity <= FCapacity) return;
  // realloc keeps the bytes and avoids zero-filling what extraction overwrites anyway.
  void* p = std::realloc(FData.get(), capacity);
  if (!p) throw std::bad_alloc();
  FData.release();
  FData.reset(static_cast<std::uint8_t*>(p));
  FCapacity = capacity;
}

void TMemoryStream::SetSize(std::size_t size) {
  if (size > FCapacity) Reserve(size);
  FSize = size;
}

void TMemoryStream::Write(const void* data, std::size_t count) {
  if (count == 0) return;
  const std::size_t end = FPosition + count;
  if (end > FCapacity) Reserve(std::max(end, FCapacity + FCapacity / 2));
  if (FPosition > FSize) std::memset(FData.get() + FSize, 0, FPosition - FSize);
  std::memcpy(FData.get() + FPosition, data, count);
  FPosition = end;
  FSize = std::max(FSize, end);
}

std::size_t TMemoryStream::Read(void* out, std::size_t count) {
  if (FPosition >= FSize) return 0;
  const std::size_t n = std::min(count, FSize - FPosition);
  std::memcpy(out, FData.get() + FPosition, n);
  FPosition += n;
  return n;
}

std::uint8_t* TMemoryStream::Detach(std::size_t& size) {
  size = FSize;
  FSize = FCapacity = FPosition = 0;
  return FData.release();
}

}  // namespace tolvane
