// poppler, which draws the print preview's pages, loaded the first time a preview needs it: it
// and the libraries it brings (NSS, OpenJPEG, TIFF) cost every start about 2.5 MiB of memory and
// their loading time, and most readers never print.
#pragma once

#include <poppler.h>

#include <string>

namespace tolvane {

struct TPopplerLibrary {
  decltype(&poppler_document_new_from_bytes) DocumentNewFromBytes;
  decltype(&poppler_document_get_n_pages) DocumentPageCount;
  decltype(&poppler_document_get_page) DocumentPage;
  decltype(&poppler_page_get_size) PageSize;
  decltype(&poppler_page_render) PageRender;

  // The library, loaded on the first call (main thread); null when it cannot be loaded, and then
  // error says why (the loader's reason).
  static const TPopplerLibrary* Get(std::string* error = nullptr);
};

}  // namespace tolvane
