// The values of a page that could be references, found without parsing it: every value of an
// attribute named like one the reference reader takes (href, src, srcset, poster, data,
// background, style), wherever it stands, in a tag or not. Each attribute the HTML parser
// reads is written in the page as its name, blanks, "=", blanks and its value, so the values
// found here hold every value the parser would give, as written, and more. Pack's count of
// broken references uses this: a page all of whose values are sound needs no parse.
#pragma once

#include <string_view>
#include <vector>

namespace tolvane {

struct TReferenceValues {
  std::vector<std::string_view> Urls;     // href, src, poster, data, background
  std::vector<std::string_view> Srcsets;  // srcset, whole
  std::vector<std::string_view> Styles;   // style attributes, whole
};

// The values of page, as written (character references not decoded). False when the page
// holds what only a parse reads right: a NUL byte (the parser stops a value there), a <base>
// element (it moves every relative reference) or a <style> element (its text is cut where the
// parser cuts it), in any letter case.
bool FindReferenceValues(std::string_view page, TReferenceValues& out);

}  // namespace tolvane
