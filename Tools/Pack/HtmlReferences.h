// The URLs a page refers to, read with libxml2's HTML parser (which repairs markup as browsers
// do): links, sources, srcset candidates, posters, objects, inline style sheets and style
// attributes, and the page's <base>.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct THtmlReference {
  std::string Url;    // as written (character references decoded)
  int Line = 0;       // 1-based line of the element in the page
  std::string Where;  // "a href", "img srcset", "style url()", ...
  bool Navigation = false;  // a link the reader follows (a, area, frames): the settings may take it over
};

struct THtmlReferences {
  std::string Base;  // href of the first <base>, empty when none
  std::vector<THtmlReference> References;
};

THtmlReferences FindHtmlReferences(std::string_view html);

// The URLs of a srcset attribute, by the HTML rules for its candidates.
std::vector<std::string> SrcsetUrls(std::string_view srcset);

}  // namespace tolvane
