/*
 * Parses a mime.types table once and answers lookups by extension. The constructor fills a map
 * whose values are views into FText, the object's own copy of the table, so FText must stay
 * unchanged while the map is in use. Find returns its own string, and WebTable holds the shared
 * instance.
 */
#include "Shared/Core/ContentTypes.h"

#include <fstream>
#include <sstream>
#include <utility>

#include "Shared/Core/TextRules.h"

namespace tolvane {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

TContentTypes::TContentTypes(std::string table) : FText(std::move(table)) {
  std::string_view text = FText;
  while (!text.empty()) {
    const std::size_t eol = text.find_first_of("\r\n");
    std::string_view rest = text.substr(0, eol);
    // Drops the line and one end character; a CRLF pair just yields an extra empty line.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    std::string_view type;
    while (!rest.empty()) {
      while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
      std::size_t end = 0;
      while (end < rest.size() && !IsBlank(rest[end])) ++end;
      if (end == 0) break;
      const std::string_view word = rest.substr(0, end);
      rest.remove_prefix(end);
      if (type.empty()) {
        if (word.find('/') == std::string_view::npos) break;  // not a type: skip the line
        type = word;
      } else {
        // try_emplace keeps an existing entry, which is how the first type listed wins.
        FTypes.try_emplace(AsciiLower(word), type);
      }
    }
  }
}

std::string TContentTypes::Find(std::string_view extension) const {
  // Only one dot goes: ".html" finds "html", while "..html" is looked up as ".html".
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  if (extension.empty()) return {};
  const auto it = FTypes.find(AsciiLower(extension));
  return it == FTypes.end() ? std::string() : std::string(it->second);
}

const TContentTypes& TContentTypes::WebTable() {
  // Built in place from the returned text; an unreadable file gives empty text and an empty table.
  static const TContentTypes table([] {
    std::ifstream in(kWebTablePath, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    return text.str();
  }());
  return table;
}

}  // namespace tolvane
