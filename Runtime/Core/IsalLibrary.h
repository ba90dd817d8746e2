// ISA-L's streaming inflater, loaded when a Deflate entry is first read chunk by chunk (a big
// entry, or a damaged one). Most runs only ever inflate whole entries (libdeflate), so the
// program starts without ISA-L in its memory.
#pragma once

#include <isa-l/igzip_lib.h>

namespace tolvane {

struct TIsalLibrary {
  void (*InflateInit)(inflate_state*) = nullptr;
  int (*Inflate)(inflate_state*) = nullptr;

  // The library, loaded once for the whole run (thread-safe); null when it cannot be loaded,
  // said once on standard error.
  static const TIsalLibrary* Get();
};

}  // namespace tolvane
