// String operations shared by the runtime's units. Strings are UTF-8 inside the program; where a
// rule counts characters it counts UTF-16 code units, so results equal those for UTF-16 text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane {

using TArrayStrings = std::vector<std::string>;

class TStrUtils {
public:
  TStrUtils() = delete;

  // A new random UUID, upper case, 36 characters, no braces.
  static std::string GetGUID();
  // Percent-encodes every UTF-16 code unit outside A-Z a-z 0-9 - . _ (a code above 0xFF gives
  // three or four hex digits; no UTF-8 conversion). A byte that is not UTF-8 counts as U+FFFD.
  static std::string UrlEncode(const std::string& str);
  // "+" becomes a blank, then %XX becomes the character of code XX (U+0000..U+00FF, stored as
  // UTF-8); a malformed escape anywhere gives the empty string.
  static std::string UrlDecode(const std::string& str);
  // "1.5 KB", "1024 bytes": units of 1024, "#.##" with "." as the decimal separator (half
  // rounds away from zero; zero bytes writes no digit: " bytes").
  static std::string FormatByteSize(std::int64_t bytes);
  // strLen random ASCII letters from the program's random source (RandomBytes), so
  // calls in the same clock tick differ. Throws std::invalid_argument when strLen < 1.
  static std::string RandomString(std::int32_t strLen);
  static std::string RemoveSideSlashes(const std::string& str);
  static std::string RemoveQueryFromUri(const std::string& uri);
  static std::string RepeatString(const std::string& str, std::uint32_t count);
  static TArrayStrings ExplodeStrings(const std::string& separator, const std::string& str);
  static std::string ImplodeStrings(const std::string& separator, const TArrayStrings& aArray);
};

}  // namespace tolvane
