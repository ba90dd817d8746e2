/*
 * Runs the string helpers, the ASCII case rules, the ANSI code page, the UTF conversions and the
 * upper-case mapping against tables of input and expected output. A failing row usually prints its
 * input, so one run shows all the rows that broke. The literals hold UTF-8 text, so the file has
 * to be saved and compiled as UTF-8. The tests share no state and can run in any order. Random
 * strings and GUIDs have no fixed result, so they are judged by length, alphabet, layout and
 * distinctness.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "Shared/Core/AnsiCodePage.h"
#include "Shared/Core/StrUtils.h"
#include "Shared/Core/TextRules.h"
#include "Shared/Core/UnicodeCase.h"
#include "Shared/Core/Utf.h"

namespace tolvane {
namespace {

struct Case {
  std::string In;
  std::string Want;
};

// A code unit below U+0100 takes two hex digits and a larger one as many as it needs, with nothing
// marking the end. UrlDecode reads at most two digits per escape, so it reverses this encoding
// only up to U+00FF.
TEST(StrUtils, UrlEncodeWritesEachUtf16CodeUnit) {
  const std::vector<Case> cases = {
      {"A-Z.0_9", "A-Z.0_9"},
      {"azAZ09", "azAZ09"},
      {" ", "%20"},
      {"~", "%7E"},
      {"+/?&=", "%2B%2F%3F%26%3D"},
      {"\x01", "%01"},
      {"é", "%E9"},
      {"ÿ", "%FF"},
      {"Ā", "%100"},        // U+0100: three digits
      {"€", "%20AC"},       // U+20AC: four digits, no UTF-8
      {"😀", "%D83D%DE00"},  // U+1F600: one group per surrogate
      {"a b", "a%20b"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Want, TStrUtils::UrlEncode(c.In)) << c.In;
}

// Pluses turn into blanks before the escapes are read, which is why "%+1" fails while "%2B" still
// yields a plus. One bad escape empties the whole result, not just its own part: "x%-1" loses the
// "x" too.
TEST(StrUtils, UrlDecode) {
  const std::vector<Case> cases = {
      {"a+b%20c", "a b c"},  // two blanks
      {"100%", ""},          // "%" with nothing after it
      {"%zz1", ""},
      {"ab%2", "ab\x02"},  // one digit is enough at the very end
      {"%4", "\x04"},
      {"%4g", ""},  // but a non-digit after it voids everything
      {"%41%42", "AB"},
      {"%e9", "é"},
      {"%E9", "é"},
      {"%C3%A9", "Ã©"},  // each escape is one character U+0000..U+00FF
      {"%2B", "+"},      // an escaped plus survives as a plus
      {"%2541", "%41"},  // decoded text is not scanned again
      {"%+1", ""},       // "+" became a blank first: not a digit
      {"%00", std::string(1, '\0')},
      {"é%20€", "é €"},  // characters other than escapes are kept as they are
      {"%é", ""},
      {"", ""},
      {"plain", "plain"},
      {"x%-1", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Want, TStrUtils::UrlDecode(c.In)) << c.In;
}

// A unit is used only above its own size, not at it: 1024 stays in bytes and 1048576 is still 1024
// KB, while one byte more moves up. Two decimals at most are kept and trailing zeros dropped, so
// 1536 / 1024 gives 1.5. Negative sizes stay in bytes whatever their magnitude.
TEST(StrUtils, FormatByteSize) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, " bytes"},  // the "#.##" pattern writes no digit for zero
      {1, "1 bytes"},
      {-5, "-5 bytes"},
      {1024, "1024 bytes"},
      {1025, "1 KB"},
      {1536, "1.5 KB"},
      {1152, "1.13 KB"},     // 1.125 exactly: half rounds away from zero
      {1048575, "1024 KB"},  // 1023.999 rounds up to a whole number
      {1048576, "1024 KB"},
      {1048577, "1 MB"},
      {5 * 1048576 + 104858, "5.1 MB"},
      {1073741824, "1024 MB"},
      {1610612736, "1.5 GB"},
      {INT64_MAX, "8589934592 GB"},
      {INT64_MIN, "-9223372036854775808 bytes"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(want, TStrUtils::FormatByteSize(in)) << in;
}

TEST(StrUtils, RandomStringGivesLettersThatDifferBetweenCalls) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string s = TStrUtils::RandomString(10);
    ASSERT_EQ(10u, s.size());
    // The cast matters: std::isalpha is undefined for a negative char value other than EOF.
    for (const char c : s) ASSERT_TRUE(std::isalpha(static_cast<unsigned char>(c))) << s;
    seen.insert(s);
  }
  // Calls in the same clock tick must not repeat (temporary file names depend on it).
  EXPECT_EQ(1000u, seen.size());
  EXPECT_EQ(1u, TStrUtils::RandomString(1).size());
  EXPECT_EQ(5000u, TStrUtils::RandomString(5000).size());
  EXPECT_THROW(TStrUtils::RandomString(0), std::invalid_argument);
}

// With 20000 draws the chance that an evenly drawn letter is missing is about e to the power -388,
// so a failure means that the alphabet or the draw is wrong, not bad luck.
TEST(StrUtils, RandomStringUsesAllFiftyTwoLetters) {
  const std::string s = TStrUtils::RandomString(20000);
  EXPECT_EQ(52u, std::set<char>(s.begin(), s.end()).size());
}

TEST(StrUtils, GetGUIDIsAnUpperCaseVersion4Uuid) {
  const std::string a = TStrUtils::GetGUID();
  ASSERT_EQ(36u, a.size());
  // The dashes at 8, 13, 18 and 23 split the 36 characters into groups of 8, 4, 4, 4 and 12 hex
  // digits. Lower-case digits fail here.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ('-', a[i]) << a;
    } else {
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(a[i])) || (a[i] >= 'A' && a[i] <= 'F'))
          << a;
    }
  }
  EXPECT_EQ('4', a[14]) << a;
  // The first digit of the fourth group carries the variant in its top two bits, binary 10, which
  // leaves 8, 9, A or B.
  EXPECT_NE(std::string::npos, std::string("89AB").find(a[19])) << a;
  EXPECT_NE(a, TStrUtils::GetGUID());
}

// Only forward slashes at the two ends go. A backslash stops the trimming, and doubled slashes
// inside the text stay.
TEST(StrUtils, RemoveSideSlashes) {
  const std::vector<Case> cases = {
      {"//a/b//", "a/b"},
      {"///", ""},
      {"/", ""},
      {"", ""},
      {"\\a/", "\\a"},
      {"a//b", "a//b"},
      {"/é/", "é"},
      {"a", "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Want, TStrUtils::RemoveSideSlashes(c.In)) << c.In;
}

// The cut is at whichever of "?" and "#" comes first, so a "?" inside a fragment does not matter.
TEST(StrUtils, RemoveQueryFromUri) {
  const std::vector<Case> cases = {
      {"page.html?x=1#top", "page.html"},
      {"page.html#top?x", "page.html"},
      {"page.html", "page.html"},
      {"?x", ""},
      {"#", ""},
      {"a/b.htm?", "a/b.htm"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Want, TStrUtils::RemoveQueryFromUri(c.In)) << c.In;
}

TEST(StrUtils, RepeatString) {
  EXPECT_EQ("", TStrUtils::RepeatString("ab", 0));
  EXPECT_EQ("ababab", TStrUtils::RepeatString("ab", 3));
  EXPECT_EQ("", TStrUtils::RepeatString("", 1000));
  EXPECT_EQ("ééé", TStrUtils::RepeatString("é", 3));
}

// A text with n separators gives n + 1 pieces, empty ones included, so even an empty text gives
// one piece. Matching runs left to right without overlap: in "a::b:::c" the second match takes the
// first two of three colons and leaves ":c".
TEST(StrUtils, ExplodeAndImplode) {
  struct ExplodeCase {
    std::string Separator;
    std::string In;
    TArrayStrings Want;
  };
  const std::vector<ExplodeCase> cases = {
      {" ", "zip mp3 mp4", {"zip", "mp3", "mp4"}},
      {" ", "zip  mp3", {"zip", "", "mp3"}},
      {" ", "", {""}},
      {" ", " a ", {"", "a", ""}},
      {"", "a b", {"a b"}},
      {"::", "a::b:::c", {"a", "b", ":c"}},
      {"X", "axb", {"axb"}},  // case counts
      {"é", "aébéc", {"a", "b", "c"}},
  };
  for (const ExplodeCase& c : cases) {
    EXPECT_EQ(c.Want, TStrUtils::ExplodeStrings(c.Separator, c.In)) << c.In;
    if (!c.Separator.empty()) {
      EXPECT_EQ(c.In, TStrUtils::ImplodeStrings(c.Separator, c.Want)) << c.In;
    }
  }
  EXPECT_EQ("", TStrUtils::ImplodeStrings(",", {}));
  EXPECT_EQ("one", TStrUtils::ImplodeStrings(",", {"one"}));
  EXPECT_EQ(",", TStrUtils::ImplodeStrings(",", {"", ""}));
}

TEST(TextRules, AsciiCaseTouchesOnlyAsciiLetters) {
  const struct {
    const char* A;
    const char* B;
    bool Same;
    const char* Lower;
  } cases[] = {
      {"Site/Index.HTML", "site/index.html", true, "site/index.html"},
      {"[@`{", "[@`{", true, "[@`{"},  // the neighbours of A-Z and a-z stay
      {"@", "`", false, "@"},          // ... and do not fold into each other
      {"\xC3\x89"
       "COLE",
       "\xC3\xA9"
       "cole",
       false,
       "\xC3\x89"
       "cole"},  // É and é are not ASCII
      {"abc", "abcd", false, "abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Same, SameAscii(c.A, c.B)) << c.A << " / " << c.B;
    EXPECT_EQ(c.Lower, AsciiLower(std::string_view(c.A))) << c.A;
  }
}

TEST(AnsiCodePage, EveryByteRoundTrips) {
  std::string all;
  // The string is built byte by byte because it starts with a NUL, which would end a C literal at
  // once.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = ansi::ToUtf8(all);
  EXPECT_TRUE(utf::IsValidUtf8(utf8));
  EXPECT_EQ(all, ansi::FromUtf8(utf8));
  EXPECT_EQ("€", ansi::ToUtf8("\x80"));
  EXPECT_EQ("\xC2\x81", ansi::ToUtf8("\x81"));  // unassigned: its own C1 control
  EXPECT_EQ("Ÿé", ansi::ToUtf8("\x9F\xE9"));
  // A character that the code page lacks becomes a question mark, so the round trip holds from
  // bytes to text and back, but not for arbitrary text.
  EXPECT_EQ("a?", ansi::FromUtf8("aЖ"));
}

TEST(Utf, ConversionsReplaceMalformedInput) {
  EXPECT_EQ(u"é€😀", utf::ToUtf16("é€😀"));
  EXPECT_EQ("é€😀", utf::FromUtf16(u"é€😀"));
  EXPECT_EQ(
      "\xEF\xBF\xBD"
      "a",
      utf::FromUtf16(std::u16string{0xD800, u'a'}));  // lone surrogate
  // In order: an overlong NUL, an encoded surrogate, a value above U+10FFFF, a sequence cut short,
  // a lone continuation byte, and a byte that UTF-8 does not use.
  const std::vector<std::string> bad = {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82",
                                        "\x80", "\xFF"};
  for (const std::string& b : bad) EXPECT_FALSE(utf::IsValidUtf8(b)) << b;
  EXPECT_TRUE(utf::IsValidUtf8("\xEF\xBF\xBD"));  // U+FFFD written out is fine
  // One replacement per byte that starts no well-formed sequence.
  EXPECT_EQ(
      "\xEF\xBF\xBD\xEF\xBF\xBD"
      "A",
      utf::FromUtf16(utf::ToUtf16("\xE2\x82"
                                  "A")));
}

// The mapping goes from one character to one character, so "ß" does not match the two letters
// "SS". It also covers letters beyond 16 bits, as the last check shows.
TEST(UnicodeCase, UpperCaseMappingIsLocaleFree) {
  EXPECT_TRUE(unicase::SameText("tolvane", "TOLVANE"));
  EXPECT_TRUE(unicase::SameText("étÉ", "ÉTé"));
  EXPECT_TRUE(unicase::SameText("Ωμέγα", "ΩΜΈΓΑ"));
  EXPECT_TRUE(unicase::SameText("жёлтый", "ЖЁЛТЫЙ"));
  EXPECT_TRUE(unicase::SameText("ÿ", "Ÿ"));
  EXPECT_TRUE(unicase::SameText("ǆ", "Ǆ"));
  EXPECT_FALSE(unicase::SameText("ß", "SS"));
  EXPECT_FALSE(unicase::SameText("a", "ab"));
  EXPECT_FALSE(unicase::SameText("e", "é"));
  EXPECT_EQ(U'Ā', unicase::ToUpper(U'ā'));
  EXPECT_EQ(U'Ā', unicase::ToUpper(U'Ā'));
  EXPECT_EQ(U'𐐀', unicase::ToUpper(U'𐐨'));
}

}  // namespace
}  // namespace tolvane
