// A few words of a found page around what the reader searched for, with those words marked,
// made from the page's text when it is shown (the index keeps no copy of the text). The words
// are found by the index's own rules (accents and letter case aside), in a scratch index in
// memory. One thread at a time per maker.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/Core/PageText.h"
#include "Runtime/Core/SearchIndex.h"
#include "Runtime/Core/SqliteHandle.h"

namespace tolvane {

struct TSnippet {
  std::string Text;                                        // UTF-8, one line
  std::vector<std::pair<std::size_t, std::size_t>> Marks;  // byte ranges of Text, in order
  // The snippet as HTML: the text escaped, each marked range in <mark>.
  std::string Html() const;
};

class TSnippetMaker {
public:
  // Throws std::runtime_error when SQLite cannot make the scratch index.
  TSnippetMaker();
  // The snippet of page for the search that found it; the start of the text when the words are
  // only in the title. Never throws but for memory.
  TSnippet Make(const TPageText& page, const TSearchResults& search);

private:
  TSnippet FromWords(const TPageText& page, const TSearchResults& search);
  sqlite::TDatabase FDb;
  sqlite::TStatement FInsert, FSnippet, FClear;
};

}  // namespace tolvane
