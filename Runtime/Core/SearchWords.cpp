/*
 * Splits page text into index words ahead of time and lets an FTS5 connection take the result as
 * it is. SplitWords feeds the text line by line to a TWordSplitter, which drives SQLite's
 * unicode61 and joins the folded words with blanks. TakeSplitWords puts a trivial tokenizer under
 * the same name on the writer's connection, and its Take cuts at just those blanks and line ends.
 * The two sides must therefore agree on the separators.
 */
#include "Runtime/Core/SearchWords.h"

#include <memory>
#include <stdexcept>

#include "Runtime/Core/SqliteHandle.h"

namespace tolvane {
namespace {

// SQLite's tokenizer, as the word table names it (kWordTable), one per thread.
class TWordSplitter {
public:
  TWordSplitter() : FDb(sqlite::OpenMemory()) {
    void* context = nullptr;
    fts5_api* api = sqlite::Fts5(FDb.get());
    if (api->xFindTokenizer(api, "unicode61", &context, &FTokenizer) != SQLITE_OK) {
      throw std::runtime_error("search index: SQLite has no unicode61 tokenizer");
    }
    // These options decide how words are folded, so they must match those of the word table, or
    // queries would miss the stored words.
    const char* args[] = {"remove_diacritics", "2"};
    if (FTokenizer.xCreate(context, args, 2, &FInstance) != SQLITE_OK) {
      throw std::runtime_error("search index: cannot make the unicode61 tokenizer");
    }
  }
  ~TWordSplitter() {
    if (FInstance) FTokenizer.xDelete(FInstance);
  }
  TWordSplitter(const TWordSplitter&) = delete;
  TWordSplitter& operator=(const TWordSplitter&) = delete;

  void Append(std::string_view line, std::string& out) {
    const auto word = [](void* p, int, const char* token, int size, int, int) {
      auto& to = *static_cast<std::string*>(p);
      if (!to.empty() && to.back() != '\n') to += ' ';
      to.append(token, static_cast<std::size_t>(size));
      return SQLITE_OK;
    };
    if (FTokenizer.xTokenize(FInstance, &out, FTS5_TOKENIZE_DOCUMENT, line.data(), static_cast<int>(line.size()), word) !=
        SQLITE_OK) {
      throw std::runtime_error("search index: cannot split a page's words");
    }
  }

private:
  sqlite::TDatabase FDb;  // holds the tokenizer's module
  fts5_tokenizer FTokenizer{};
  Fts5Tokenizer* FInstance = nullptr;
};

// The writer's side: each word of SplitWords' text as it stands.
int CreateTaker(void*, const char**, int, Fts5Tokenizer** out) {
  // Take keeps no state; the address only serves as a handle to give back to FTS5.
  static int instance;
  *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
  return SQLITE_OK;
}
void DeleteTaker(Fts5Tokenizer*) {}
int Take(Fts5Tokenizer*, void* context, int, const char* text, int size,
         int (*token)(void*, int, const char*, int, int, int)) {
  int start = 0;
  // Running on to size itself lets the end of the text close the last word, as a blank would.
  for (int at = 0; at <= size; ++at) {
    if (at < size && text[at] != ' ' && text[at] != '\n') continue;
    if (at > start) {
      if (const int rc = token(context, 0, text + start, at - start, start, at); rc != SQLITE_OK) return rc;
    }
    start = at + 1;
  }
  return SQLITE_OK;
}

}  // namespace

std::string SplitWords(std::string_view text) {
  thread_local std::unique_ptr<TWordSplitter> splitter;
  if (!splitter) splitter = std::make_unique<TWordSplitter>();
  std::string out;
  out.reserve(text.size());
  // The tokenizer reports words but no line breaks, hence one call per line. "a\n" makes two
  // rounds, the second with an empty line, so the final break is kept.
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    if (at > 0) out += '\n';
    splitter->Append(text.substr(at, end - at), out);
    at = end + 1;
  }
  return out;
}

void TakeSplitWords(sqlite3* db) {
  fts5_api* api = sqlite::Fts5(db);
  fts5_tokenizer taker{CreateTaker, DeleteTaker, Take};
  // Registering an existing name replaces that tokenizer for this connection alone. It has to
  // happen before the word table is created or opened here, because FTS5 makes the table's
  // tokenizer at that moment.
  if (api->xCreateTokenizer(api, "unicode61", nullptr, &taker, nullptr) != SQLITE_OK) {
    throw std::runtime_error("search index: cannot prepare its writer");
  }
}

}  // namespace tolvane
