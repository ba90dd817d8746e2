// The URLs a page refers to, read with libxml2's HTML parser (which repairs markup as browsers
// do): links, sources, srcset candidates, posters, objects, inline style sheets and style
// attributes, and the page's <base>.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Runtime/Core/PageText.h"

namespace tolvane {

struct THtmlReference {
  std::string Url;          // as written (character references decoded)
  int Line = 0;             // 1-based line of the element in the page
  std::string Where;        // "a href", "img srcset", "style url()", ...
  bool Navigation = false;  // a link the reader follows (a, area, frames): the settings may take it over
};

struct THtmlReferences {
  std::string Base;  // href of the first <base>, empty when none
  std::vector<THtmlReference> References;
  std::vector<std::string> Icons;  // hrefs of <link rel="icon"> (also "shortcut icon"), in order
  std::string Description;         // content of the first <meta name="description">
};

THtmlReferences FindHtmlReferences(std::string_view html);

// The same, read from a parse of the page that something else reads too (the search index's).
class THtmlReferenceReader final : public TPageEvents {
public:
  void Start(void* parser, const unsigned char* name, const unsigned char** attributes) override;
  void End(void* parser, const unsigned char* name) override;
  void Text(void* parser, const unsigned char* text, int length) override;
  THtmlReferences Take() { return std::move(FOut); }

private:
  THtmlReferences FOut;
  int FStyleDepth = 0;  // inside a <style> element
  int FStyleLine = 0;
  std::string FStyle;
};

// The URL a reference of a page at base stands for, as the browser makes it: blanks at the ends
// dropped, tabs and line breaks removed, what cannot stand in a URL percent-escaped (non-ASCII
// as UTF-8), then resolved against base by RFC 3986. Empty when it cannot be parsed.
std::string ResolveReference(std::string_view ref, const std::string& base);

// The reference made URL-safe as above, not resolved.
std::string UrlFromReference(std::string_view ref);

// The attributes whose whole value the reader takes as a URL (href, src, ...), each once; srcset
// and style are read apart.
const std::vector<std::string_view>& ReferenceUrlAttributes();

// The URLs of a srcset attribute, by the HTML rules for its candidates.
std::vector<std::string> SrcsetUrls(std::string_view srcset);

}  // namespace tolvane
