// What check reads of a page and of a style sheet, on arbitrary bytes: the page through
// libxml2's HTML parser (links, srcset candidates, inline style sheets, <base>), the same bytes
// as a style sheet through the CSS tokeniser, and every URL found resolved as the browser
// resolves it. No crash, no hang, and every line number lies within the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Tools/Pack/CssReferences.h"
#include "Tools/Pack/HtmlReferences.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;

  const THtmlReferences page = FindHtmlReferences(text);
  const std::string base = page.Base.empty() ? "tvp://site/dir/page.html" : ResolveReference(page.Base, "tvp://site/dir/page.html");
  for (const THtmlReference& reference : page.References) {
    if (reference.Line < 0 || reference.Line > lines) std::abort();
    static_cast<void>(ResolveReference(reference.Url, base.empty() ? "tvp://site/dir/page.html" : base));
  }
  for (const std::string& icon : page.Icons) static_cast<void>(UrlFromReference(icon));

  for (const TCssReference& reference : FindCssReferences(text)) {
    if (reference.Line < 1 || reference.Line > lines) std::abort();
    static_cast<void>(ResolveReference(reference.Url, "tvp://site/css/style.css"));
  }
  static_cast<void>(SrcsetUrls(text));
  return 0;
}
