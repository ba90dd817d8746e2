/*
 * Maps a file read-only and finds the archive appended to an executable by working back from its
 * end: magic, then length, then archive. TMappedFile owns the mapping and its descriptor as a
 * pair, which moves hand over and Close releases. LocatePayload owns nothing: its Archive span
 * points into the bytes it was given, so these must stay mapped while the span is in use.
 */
#include "Runtime/Core/Payload.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tolvane {

TMappedFile::~TMappedFile() { Close(); }

TMappedFile::TMappedFile(TMappedFile&& other) noexcept
    : FData(std::exchange(other.FData, nullptr)), FSize(std::exchange(other.FSize, 0)), FFd(std::exchange(other.FFd, -1)) {}

TMappedFile& TMappedFile::operator=(TMappedFile&& other) noexcept {
  if (this != &other) {
    Close();
    FData = std::exchange(other.FData, nullptr);
    FSize = std::exchange(other.FSize, 0);
    FFd = std::exchange(other.FFd, -1);
  }
  return *this;
}

void TMappedFile::Close() {
  if (FData && FSize) munmap(const_cast<std::uint8_t*>(FData), FSize);
  if (FFd >= 0) ::close(FFd);
  FData = nullptr;
  FSize = 0;
  FFd = -1;
}

TOpenResult TMappedFile::Open(const std::string& path) {
  // The old mapping goes first, so a failed Open leaves the object empty, and spans taken from
  // Bytes() earlier no longer point to valid memory.
  Close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return TOpenResult::Failed("cannot open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    // close may overwrite errno, so the reason is saved before it.
    const int err = errno;
    ::close(fd);
    return TOpenResult::Failed("cannot read " + path + ": " + std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return TOpenResult::Failed("cannot read " + path + ": not a regular file");
  }
  if (st.st_size == 0) {
    ::close(fd);
    return TOpenResult::Ok();  // an empty file maps to no bytes
  }
  void* p = mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) {
    const int err = errno;
    ::close(fd);
    return TOpenResult::Failed("cannot map " + path + ": " + std::strerror(err));
  }
  FData = static_cast<const std::uint8_t*>(p);
  FSize = static_cast<std::size_t>(st.st_size);
  // The mapping would outlive a closed descriptor; it stays open for Range, which reads by
  // position.
  FFd = fd;
  return TOpenResult::Ok();
}

TPayload LocatePayload(std::span<const std::uint8_t> file) {
  if (file.size() < kPayloadTrailerSize) return {};
  return LocatePayload(file, file.last<kPayloadTrailerSize>());
}

TPayload LocatePayload(std::span<const std::uint8_t> file, std::span<const std::uint8_t, kPayloadTrailerSize> trailer) {
  TPayload result;
  if (file.size() < kPayloadTrailerSize || std::memcmp(trailer.data() + 8, kPayloadMagic, 8) != 0) {
    result.Status = TPayload::TStatus::NoMagic;
    return result;
  }
  const std::uint8_t* lenBytes = trailer.data();
  std::uint64_t length = 0;
  // The lowest byte is stored first, so the loop starts at the last: 2C 01 and six zeros give
  // 0x012C, 300.
  for (int i = 7; i >= 0; --i) length = (length << 8) | lenBytes[i];
  const std::uint64_t room = file.size() - kPayloadTrailerSize;
  // Checked before the subtraction below, which is unsigned and would wrap.
  if (length > room) {
    result.Status = TPayload::TStatus::BadLength;
    return result;
  }
  result.ImageSize = room - length;
  if (length == 0) {
    result.Status = TPayload::TStatus::Empty;
    return result;
  }
  result.Status = TPayload::TStatus::Ok;
  // In a file of 1000 bytes with length 300, room is 984, ImageSize 684, and the archive takes
  // bytes 684 to 983.
  result.Archive = file.subspan(static_cast<std::size_t>(result.ImageSize), static_cast<std::size_t>(length));
  return result;
}

}  // namespace tolvane
