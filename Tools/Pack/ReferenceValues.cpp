#include "Tools/Pack/ReferenceValues.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "Tools/Pack/HtmlReferences.h"

namespace tolvane {
namespace {

// The blanks libxml2's HTML parser skips around "=" and ends an unquoted value at.
bool IsParserBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// page[at, at + name.size()) is name (lower case), letter case ignored.
bool NameAt(std::string_view page, std::size_t at, std::string_view name) {
  if (at + name.size() > page.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (Lower(page[at + i]) != name[i]) return false;
  }
  return true;
}

enum class TValueKind : unsigned char { Url,
                                        Srcset,
                                        Style };

struct TName {
  std::string_view Name;
  TValueKind Kind;
};

// The reader's own attributes, so that a rule added there is looked for here too.
const std::vector<TName>& Names() {
  static const std::vector<TName> names = [] {
    std::vector<TName> out;
    for (std::string_view name : ReferenceUrlAttributes()) out.push_back({name, TValueKind::Url});
    out.push_back({"srcset", TValueKind::Srcset});
    out.push_back({"style", TValueKind::Style});
    return out;
  }();
  return names;
}

// Where the next "<", "=" or NUL byte stands from at on, or the page's size: eight bytes at a
// time (tags are so dense in a page that a search call for each would cost more).
std::size_t NextMark(std::string_view page, std::size_t at) {
  constexpr std::uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
  const auto zeroBytes = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  if constexpr (std::endian::native == std::endian::little) {
    for (; at + 8 <= page.size(); at += 8) {
      std::uint64_t word;
      std::memcpy(&word, page.data() + at, 8);
      // Exact for the lowest byte it marks, which is the one taken.
      const std::uint64_t marks = zeroBytes(word ^ (ones * '<')) | zeroBytes(word ^ (ones * '=')) | zeroBytes(word);
      if (marks) return at + static_cast<std::size_t>(std::countr_zero(marks)) / 8;
    }
  }
  while (at < page.size() && page[at] != '<' && page[at] != '=' && page[at] != '\0') ++at;
  return at;
}

}  // namespace

bool FindReferenceValues(std::string_view page, TReferenceValues& out) {
  const std::vector<TName>& names = Names();
  for (std::size_t at = NextMark(page, 0); at < page.size(); at = NextMark(page, at + 1)) {
    const char c = page[at];
    if (c == '<') {
      if (NameAt(page, at + 1, "base") || NameAt(page, at + 1, "style")) return false;
      continue;
    }
    if (c == '\0') return false;
    if (c != '=') continue;
    std::size_t end = at;
    while (end > 0 && (IsParserBlank(page[end - 1]) || page[end - 1] == '\f')) --end;
    const TName* found = nullptr;
    for (const TName& n : names) {
      if (end >= n.Name.size() && NameAt(page, end - n.Name.size(), n.Name)) {
        found = &n;
        break;
      }
    }
    if (!found) continue;
    std::size_t start = at + 1;
    while (start < page.size() && IsParserBlank(page[start])) ++start;
    std::string_view value;
    if (start < page.size() && (page[start] == '"' || page[start] == '\'')) {
      const std::size_t close = page.find(page[start], start + 1);
      value = page.substr(start + 1, (close == std::string_view::npos ? page.size() : close) - start - 1);
    } else {
      std::size_t stop = start;
      while (stop < page.size() && !IsParserBlank(page[stop]) && page[stop] != '>') ++stop;
      value = page.substr(start, stop - start);
    }
    switch (found->Kind) {
      case TValueKind::Url: out.Urls.push_back(value); break;
      case TValueKind::Srcset: out.Srcsets.push_back(value); break;
      case TValueKind::Style: out.Styles.push_back(value); break;
    }
  }
  return true;
}

}  // namespace tolvane
