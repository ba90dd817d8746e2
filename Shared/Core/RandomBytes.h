// Random bytes for what must not be guessed: temporary names, the media path's token, the
// archive's encryption headers. One source for the whole program: libsodium's generator, which
// reads the kernel's random source (getrandom).
#pragma once

#include <cstddef>

namespace tolvane {

// Fills buffer with size random bytes; safe from any thread. Throws std::runtime_error when
// the library cannot start.
void RandomBytes(void* buffer, std::size_t size);

}  // namespace tolvane
