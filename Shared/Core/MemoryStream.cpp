#include "Shared/Core/MemoryStream.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace tolvane {
namespace {

// A large stream (a big entry being extracted) is filled once from start to end: in 2 MiB
// pages the kernel faults it in some 500 times less often than in 4 KiB pages, which is most
// of the cost of a fresh buffer on this platform. Only advice: where the kernel has no huge
// pages to give, nothing changes.
void AdviseHugePages(std::uint8_t* p, std::size_t size) {
  constexpr std::size_t kHuge = std::size_t{2} << 20;
  if (size < 2 * kHuge) return;
  const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(p) + size) & ~(kHuge - 1);
#ifdef MADV_HUGEPAGE
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace

void TMemoryStream::Reserve(std::size_t capacity) {
  if (capacity <= FCapacity) return;
  // realloc keeps the bytes and avoids zero-filling what extraction overwrites anyway.
  void* p = std::realloc(FData.get(), capacity);
  if (!p) throw std::bad_alloc();
  FData.release();
  FData.reset(static_cast<std::uint8_t*>(p));
  FCapacity = capacity;
  AdviseHugePages(FData.get(), FCapacity);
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
