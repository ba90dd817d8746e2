// The words of a page as the word index's tokenizer (unicode61, remove_diacritics 2) finds them,
// split on the parsing threads so that the index's single writer only stores them: SplitWords
// runs SQLite's own tokenizer on any thread, and a writer's connection that TakeSplitWords
// prepared reads its output word by word. The index is the same, byte for byte.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace tolvane {

// text's words, folded as the index keeps them, one blank between them; each line of text stays
// a line. Thread-safe. Throws std::runtime_error when SQLite cannot make its tokenizer.
std::string SplitWords(std::string_view text);

// From now on db's tokenizer "unicode61" takes text that SplitWords made: every run of
// characters between blanks and line ends is one word, as it stands. Only for a connection
// that makes an index; queries must split words themselves. Throws std::runtime_error.
void TakeSplitWords(sqlite3* db);

}  // namespace tolvane
