// A reader's search text turned into what the index is asked. The text never becomes query
// syntax: every chunk between blanks is quoted as one phrase of the word index (so "os.path"
// is the words "os" and "path" side by side), and operators, quotes and brackets are only
// characters. Runs of scripts written without spaces go to the index of character sequences
// instead. The last chunk also matches as a prefix while the reader is still typing it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// text as one FTS5 string (quotes doubled): never syntax.
std::string Quoted(std::string_view text);

struct TSearchQuery {
  // Phrases for the word index (FTS5 strings, quotes doubled), each with a "*" when it may
  // match as a prefix; empty when the text holds no word.
  std::vector<std::string> Phrases;
  std::vector<std::string> Words;  // each phrase's chunk, as typed
  // Runs of spaceless scripts, as typed.
  std::vector<std::string> Spaceless;

  bool Empty() const { return Phrases.empty() && Spaceless.empty(); }
  // The word index's query: every phrase, all required. With allPrefixes every phrase matches
  // as a prefix (a second try when the text as typed finds nothing).
  // shortStart, when given, may replace a prefix of one or two characters (it gets the chunk
  // as typed) with an expression of its own: matching every word that starts so is slow.
  using TShortStart = std::function<std::optional<std::string>(std::string_view chunk)>;
  std::string WordMatch(bool allPrefixes = false, const TShortStart& shortStart = nullptr) const;

  // typing: the reader may still be typing the last chunk (no blank after it).
  static TSearchQuery Parse(std::string_view text, bool typing = true);
};

}  // namespace tolvane
