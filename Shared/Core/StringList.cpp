/*
 * Keeps strings in order without regard to case: SetSorted sorts the present items once, and Add
 * then inserts by the same CompareText, its binary search relying on that order.
 */
#include "Shared/Core/StringList.h"

#include <algorithm>
#include <utility>

#include "Shared/Core/UnicodeCase.h"
#include "Shared/Core/Utf.h"

namespace tolvane {

int TStringList::CompareText(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const char32_t x = unicase::ToUpper(utf::NextCodePoint(a, i));
    const char32_t y = unicase::ToUpper(utf::NextCodePoint(b, j));
    if (x != y) return x < y ? -1 : 1;
  }
  // When one text is a prefix of the other, the shorter comes first: "ab" before "ABC".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

void TStringList::Add(std::string text) {
  if (!FSorted) {
    FItems.push_back(std::move(text));
    return;
  }
  // Lands after entries that compare equal, so "a" added after "A" follows it, just as stable_sort
  // leaves them.
  const auto at = std::upper_bound(FItems.begin(), FItems.end(), text,
                                   [](const std::string& x, const std::string& y) { return CompareText(x, y) < 0; });
  FItems.insert(at, std::move(text));
}

void TStringList::SetSorted(bool sorted) {
  if (sorted && !FSorted) {
    std::stable_sort(FItems.begin(), FItems.end(),
                     [](const std::string& x, const std::string& y) { return CompareText(x, y) < 0; });
  }
  FSorted = sorted;
}

}  // namespace tolvane
