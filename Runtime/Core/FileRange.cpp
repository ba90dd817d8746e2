/*
 * Fills a buffer from a file position, repeating pread because one call may return fewer bytes
 * than asked.
 */
#include "Runtime/Core/FileRange.h"

#include <unistd.h>

#include <cerrno>
#include <climits>

namespace tolvane {

std::size_t TFileRange::Read(std::uint64_t at, std::span<std::uint8_t> to) const {
  std::size_t done = 0;
  while (done < to.size()) {
    const std::uint64_t position = Offset + at + done;
    // Stops if the sum wrapped past 64 bits or exceeds the largest signed offset.
    if (position < at || position > static_cast<std::uint64_t>(LLONG_MAX)) break;
    const ssize_t n = ::pread(Fd, to.data() + done, to.size() - done, static_cast<off_t>(position));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

}  // namespace tolvane
