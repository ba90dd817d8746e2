// What a reader can read on a page, for the publication's search: its title, its headings and
// the rest of its text, read with libxml2's HTML parser (which repairs markup as browsers do).
// Script, style sheets, <template> contents and whatever the page hides with the hidden
// attribute are left out: a reader never sees them.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

struct TPageText {
  std::string Title;     // of the first <title>, blanks folded
  std::string Headings;  // h1..h6, one a line
  std::string Body;      // everything else, blanks folded, blocks on lines of their own
};

// Another reader of the same parse of a page (the packer's reference check), so that a page
// read for both is parsed once. parser is libxml2's parser (htmlParserCtxtPtr), for its lines.
class TPageEvents {
public:
  virtual ~TPageEvents() = default;
  virtual void Start(void* parser, const unsigned char* name, const unsigned char** attributes) = 0;
  virtual void End(void* parser, const unsigned char* name) = 0;
  virtual void Text(void* parser, const unsigned char* text, int length) = 0;
};

// Parses html as a document, as libxml2's tree parser reads it (text that is UTF-8 throughout
// as UTF-8, other text by what the page declares), without building the tree: each event goes
// to events. False when the parser cannot be set up.
bool ParseHtmlEvents(std::string_view html, TPageEvents& events);

// Never throws but for memory; a page that does not parse gives empty texts. Thread-safe.
// also, when given, reads the same parse.
TPageText ExtractPageText(std::string_view html, TPageEvents* also = nullptr);

// True for characters of scripts written without spaces between words (Chinese, Japanese,
// Thai, Lao, Khmer, Myanmar), whose words a word index cannot find.
bool IsSpacelessScript(char32_t cp);

// text split in two: what a word index reads (runs of spaceless scripts replaced by a blank),
// and those runs, one a line.
struct TScriptSplit {
  std::string Words;
  std::string Spaceless;
};
TScriptSplit SplitSpaceless(std::string_view text);

}  // namespace tolvane
