/*
 * Binds two ISA-L functions at run time: the first Get() opens the library and fills one static
 * table, and later calls return that same outcome, a failure included.
 */
#include "Runtime/Core/IsalLibrary.h"

#include <dlfcn.h>
#include <isa-l.h>

#include <cstdio>

namespace tolvane {

namespace {

#define TOLVANE_STRING(x) #x
// The extra macro level expands major before # quotes it: a major version of 2 gives
// "libisal.so.2", not the macro's name.
#define TOLVANE_SONAME(major) "libisal.so." TOLVANE_STRING(major)
constexpr const char* kSoname = TOLVANE_SONAME(ISAL_MAJOR_VERSION);

}  // namespace

const TIsalLibrary* TIsalLibrary::Get() {
  static const TIsalLibrary* const library = []() -> const TIsalLibrary* {
    // Kept loaded for the run: decoders on other threads may be using it until the end.
    void* handle = dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
    static TIsalLibrary loaded;
    if (handle) {
      loaded.InflateInit = reinterpret_cast<void (*)(inflate_state*)>(dlsym(handle, "isal_inflate_init"));
      loaded.Inflate = reinterpret_cast<int (*)(inflate_state*)>(dlsym(handle, "isal_inflate"));
    }
    // Without a handle both pointers are still null, so this test covers a failed load and a
    // missing function alike.
    if (!loaded.InflateInit || !loaded.Inflate) {
      const char* error = dlerror();
      std::fprintf(stderr, "tolvane-runtime: %s cannot be loaded (%s): large compressed files cannot be read\n",
                   kSoname, error ? error : "its functions are missing");
      return nullptr;
    }
    return &loaded;
  }();
  return library;
}

}  // namespace tolvane
