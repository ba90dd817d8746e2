// A reader's search text turned into what the index is asked. The text never becomes query
// syntax: every chunk between blanks is quoted as one phrase of the word index (so "os.path"
// is the words "os" and "path" side by side), and operators, quotes and brackets are only
// characters. Runs of scripts written without spaces go to the index of character sequences
// instead. The last chunk also matches as a prefix while the reader is still typing it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct TSearchQuery {
  // Phrases for the word index (FTS5 strings, quotes doubled), each with a "*" when it may
  // match as a prefix; empty when the text holds no word.
  std::vector<std::string> Phrases;
  // Runs of spaceless scripts, as typed.
  std::vector<std::string> Spaceless;

  bool Empty() const { return Phrases.empty() && Spaceless.empty(); }
  // The word index's query: every phrase, all required. With allPrefixes every phrase matches
  // as a prefix (a second try when the text as typed finds nothing).
  std::string WordMatch(bool allPrefixes = false) const;

  // typing: the reader may still be typing the last chunk (no blank after it).
  static TSearchQuery Parse(std::string_view text, bool typing = true);
};

}  // namespace tolvane
