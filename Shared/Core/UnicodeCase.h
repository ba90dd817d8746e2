// Letter case without the C library's locale: the Unicode simple upper-case mapping, so that
// comparisons "without regard to case" give the same answer on every machine and locale.
#pragma once

#include <string_view>

namespace tolvane::unicase {

// The simple (one-to-one) upper-case mapping of cp; cp itself when it has none. Characters
// whose only upper-case form is longer than one character (ß) keep their own form.
char32_t ToUpper(char32_t cp);

// True when a and b (UTF-8) are equal after upper-casing every character.
bool SameText(std::string_view a, std::string_view b);

}  // namespace tolvane::unicase
