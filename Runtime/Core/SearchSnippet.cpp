/*
 * Cuts a short excerpt from a page and records which byte ranges of it to mark. Make picks the
 * way: phrases go through a one-row FTS5 table that puts marker characters around its hits,
 * spaceless runs are searched for directly in the body, and when no mark results the start of the
 * body stands in. Both ways clean the text first and end in a TSnippet, whose Html relies on marks
 * that are sorted and do not overlap. The prepared statements live as long as the maker, so each
 * is reset before it is used again.
 */
#include "Runtime/Core/SearchSnippet.h"

#include <algorithm>
#include <exception>

#include "Runtime/Core/SearchIndexWriter.h"
#include "Shared/Core/Utf.h"

namespace tolvane {
namespace {

// These two must stay the characters that the SQL below asks for as char(1) and char(2), since
// FromMarked finds the hits by them.
constexpr char kOpen = '\x01';
constexpr char kClose = '\x02';
constexpr int kSnippetWords = 16;
constexpr std::size_t kSpacelessBefore = 24;  // characters around a match of a spaceless run
constexpr std::size_t kSpacelessAfter = 48;

// The text with the marker characters and line breaks made blanks.
std::string Clean(std::string_view text) {
  // One byte replaces one byte, so lengths stay the same. A marker character left in a page would
  // be taken by FromMarked for the edge of a hit.
  std::string out(text);
  for (char& c : out)
    if (c == kOpen || c == kClose || c == '\n' || c == '\r' || c == '\t') c = ' ';
  return out;
}

// Offsets are taken from the text built so far, so they fit the text without its markers: "a ",
// open, "cat", close gives "a cat" with the mark 2 to 5, end excluded.
TSnippet FromMarked(std::string_view marked) {
  TSnippet snippet;
  std::size_t open = 0;
  for (const char c : marked) {
    if (c == kOpen) {
      open = snippet.Text.size();
    } else if (c == kClose) {
      snippet.Marks.emplace_back(open, snippet.Text.size());
    } else {
      snippet.Text += c;
    }
  }
  return snippet;
}

// Byte offset of the position count code points before (negative) or after pos.
std::size_t Step(std::string_view text, std::size_t pos, std::size_t count, bool back) {
  while (count-- > 0) {
    if (back) {
      if (pos == 0) break;
      // Bytes of the form 10xxxxxx continue a UTF-8 character; going back past them keeps the cut
      // from splitting one.
      do --pos;
      while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80);
    } else {
      if (pos >= text.size()) break;
      utf::NextCodePoint(text, pos);
    }
  }
  return pos;
}

// Spaceless runs have no words to count: a window of characters around the first run found,
// every run marked in it.
TSnippet FromRuns(const std::string& body, const std::vector<std::string>& runs) {
  std::size_t first = std::string::npos;
  // npos is the largest value, so a run that is not found never displaces one that is.
  for (const std::string& run : runs) first = std::min(first, body.find(run));
  TSnippet snippet;
  if (first == std::string::npos) first = 0;
  const std::size_t from = Step(body, first, kSpacelessBefore, true);
  const std::size_t to = Step(body, first, kSpacelessAfter, false);
  snippet.Text = (from > 0 ? "…" : "") + body.substr(from, to - from) + (to < body.size() ? "…" : "");
  // Searching the finished text, leading ellipsis included, gives offsets that need no shifting. A
  // run cut off by the window's end stays unmarked.
  for (const std::string& run : runs) {
    if (run.empty()) continue;
    for (std::size_t at = snippet.Text.find(run); at != std::string::npos; at = snippet.Text.find(run, at + run.size())) {
      snippet.Marks.emplace_back(at, at + run.size());
    }
  }
  std::sort(snippet.Marks.begin(), snippet.Marks.end());
  // Runs that overlap are marked once.
  std::vector<std::pair<std::size_t, std::size_t>> merged;
  for (const auto& m : snippet.Marks) {
    // Ranges that only touch are joined too: 0-6 and 3-9 become 0-9, 0-3 and 3-6 become 0-6.
    if (!merged.empty() && m.first <= merged.back().second) merged.back().second = std::max(merged.back().second, m.second);
    else merged.push_back(m);
  }
  snippet.Marks = std::move(merged);
  return snippet;
}

}  // namespace

std::string TSnippet::Html() const {
  std::string out;
  std::size_t at = 0;
  const auto escape = [&](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      switch (Text[i]) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += Text[i];
      }
    }
  };
  for (const auto& [from, to] : Marks) {
    escape(at, from);
    out += "<mark>";
    escape(from, to);
    out += "</mark>";
    at = to;
  }
  escape(at, Text.size());
  return out;
}

TSnippetMaker::TSnippetMaker() : FDb(sqlite::OpenMemory()) {
  sqlite::Exec(FDb.get(), (std::string("CREATE VIRTUAL TABLE scratch ") + kWordTable + ");").c_str());
  FInsert = sqlite::Prepare(FDb.get(), "INSERT INTO scratch(rowid, title, headings, body) VALUES(1, ?1, ?2, ?3)");
  // The text first, then the headings: a title is shown anyway.
  const std::string words = std::to_string(kSnippetWords);
  FSnippet = sqlite::Prepare(FDb.get(), "SELECT snippet(scratch, 0, char(1), char(2), '…', " + words +
                                            "), snippet(scratch, 1, char(1), char(2), '…', " + words +
                                            ") FROM scratch WHERE scratch MATCH ?1");
  FClear = sqlite::Prepare(FDb.get(), "DELETE FROM scratch");
}

TSnippet TSnippetMaker::FromWords(const TPageText& page, const TSearchResults& search) {
  const std::string title = Clean(page.Title), headings = Clean(page.Headings), body = Clean(page.Body);
  // Each page is stored under rowid 1, so the previous one has to be deleted before the insert.
  sqlite3_reset(FClear.get());
  sqlite::Step(FClear.get());
  sqlite3_reset(FInsert.get());
  sqlite::BindText(FInsert.get(), 1, title);
  sqlite::BindText(FInsert.get(), 2, headings);
  sqlite::BindText(FInsert.get(), 3, body);
  sqlite::Step(FInsert.get());
  sqlite3_reset(FSnippet.get());
  sqlite::BindText(FSnippet.get(), 1, search.Query.WordMatch(search.AllPrefixes));
  TSnippet snippet;
  if (sqlite::Step(FSnippet.get())) {
    snippet = FromMarked(sqlite::ColumnText(FSnippet.get(), 0));
    if (snippet.Marks.empty()) {
      TSnippet heading = FromMarked(sqlite::ColumnText(FSnippet.get(), 1));
      if (!heading.Marks.empty()) snippet = std::move(heading);
    }
  }
  sqlite3_reset(FSnippet.get());
  return snippet;
}

TSnippet TSnippetMaker::Make(const TPageText& page, const TSearchResults& search) {
  TSnippet snippet;
  try {
    // Phrases take precedence: when the query has both kinds, its spaceless runs are not looked
    // for here.
    if (!search.Query.Phrases.empty()) snippet = FromWords(page, search);
    else if (!search.Query.Spaceless.empty()) snippet = FromRuns(Clean(page.Body), search.Query.Spaceless);
  } catch (const std::exception&) {
    snippet = {};
  }
  // A match in the title alone shows the text's start.
  if (snippet.Marks.empty() && !page.Body.empty()) {
    const std::string body = Clean(page.Body);
    const std::size_t end = Step(body, 0, 2 * kSpacelessAfter, false);
    snippet = {body.substr(0, end) + (end < body.size() ? "…" : ""), {}};
  }
  return snippet;
}

}  // namespace tolvane
