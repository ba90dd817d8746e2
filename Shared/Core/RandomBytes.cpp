#include "Shared/Core/RandomBytes.h"

#include <sodium.h>

#include <stdexcept>

namespace tolvane {

void RandomBytes(void* buffer, std::size_t size) {
  // sodium_init is safe to call from several threads and picks the generator once.
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw std::runtime_error("the random source cannot start");
  randombytes_buf(buffer, size);
}

}  // namespace tolvane
