// The URLs a style sheet refers to, found by tokenising it as CSS is tokenised (comments,
// strings, escapes, url() in both forms, @import), not by pattern matching.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

struct TCssReference {
  std::string Url;  // escapes decoded, as the browser reads it
  int Line = 1;     // 1-based, in the text given
  bool Import = false;
};

std::vector<TCssReference> FindCssReferences(std::string_view css);

}  // namespace tolvane
