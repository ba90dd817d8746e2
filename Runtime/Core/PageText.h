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

// Never throws but for memory; a page that does not parse gives empty texts. Thread-safe.
TPageText ExtractPageText(std::string_view html);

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
