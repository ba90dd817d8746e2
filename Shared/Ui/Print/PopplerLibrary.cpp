#include "Shared/Ui/Print/PopplerLibrary.h"

#include <dlfcn.h>

namespace tolvane {
namespace {

// The ABI the header above describes; a distribution with another one has another header too.
constexpr char kLibraryName[] = "libpoppler-glib.so.8";

template <typename T>
bool Find(void* library, const char* name, T& function) {
  function = reinterpret_cast<T>(dlsym(library, name));
  return function != nullptr;
}

struct TLoaded {
  TPopplerLibrary Functions{};
  bool Ok = false;
  std::string Error;

  TLoaded() {
    // Kept loaded for the rest of the run: its GObject types cannot be unregistered.
    void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      const char* reason = dlerror();
      Error = reason ? reason : kLibraryName;
      return;
    }
    Ok = Find(library, "poppler_document_new_from_bytes", Functions.DocumentNewFromBytes) &&
         Find(library, "poppler_document_get_n_pages", Functions.DocumentPageCount) &&
         Find(library, "poppler_document_get_page", Functions.DocumentPage) &&
         Find(library, "poppler_page_get_size", Functions.PageSize) &&
         Find(library, "poppler_page_render", Functions.PageRender);
    if (!Ok) Error = std::string(kLibraryName) + " lacks a function the preview needs";
  }
};

}  // namespace

const TPopplerLibrary* TPopplerLibrary::Get(std::string* error) {
  static const TLoaded loaded;
  if (!loaded.Ok && error) *error = loaded.Error;
  return loaded.Ok ? &loaded.Functions : nullptr;
}

}  // namespace tolvane
