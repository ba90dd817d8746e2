// A caller-owned list of strings with a sorted property, as the shared interfaces hand lists of
// names back: while Sorted is on, the list keeps its strings in ascending order without regard
// to case, also for strings added later.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class TStringList {
public:
  void Clear() { FItems.clear(); }
  // Appends text, or inserts it at its place while the list is sorted.
  void Add(std::string text);
  std::size_t Count() const { return FItems.size(); }
  const std::string& operator[](std::size_t index) const { return FItems.at(index); }
  const std::vector<std::string>& Items() const { return FItems; }

  bool Sorted() const { return FSorted; }
  // Turning it on sorts the list now; turning it off keeps the present order.
  void SetSorted(bool sorted);

  // Orders two UTF-8 texts by their characters after upper-casing (Unicode simple mapping,
  // independent of the locale): negative, zero or positive.
  static int CompareText(std::string_view a, std::string_view b);

private:
  std::vector<std::string> FItems;
  bool FSorted = false;
};

}  // namespace tolvane
