/*
 * Checks the path from raw INI bytes to typed settings, one stage at a time. Bytes are decoded to
 * UTF-8 lines, the lines are loaded into a TMemIniFile, its typed reads fall back to a caller's
 * default, and TPublicationSettings is read from the result. The early tests feed lines straight
 * to SetStrings, so encoding plays no part in them. The settings tests start from bytes and run
 * the whole chain. Tests share no state, as each builds its own objects.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Core/MemIniFile.h"
#include "Runtime/Core/Settings.h"
#include "Shared/Core/Utf.h"

namespace tolvane {
namespace {

using Lines = std::vector<std::string>;

TMemIniFile Parse(std::string_view bytes) {
  TMemIniFile ini;
  ini.SetStrings(TMemIniFile::LinesFromBytes(bytes));
  return ini;
}

TPublicationSettings Settings(std::string_view bytes) {
  return TPublicationSettings::Read(Parse(bytes));
}

// Puts the little-endian byte-order mark in front, because the decoder picks UTF-16 by that mark;
// without it the same bytes are read as ANSI text.
std::string Utf16Le(std::string_view utf8) { return "\xFF\xFE" + utf::ToUtf16LeBytes(utf8); }

std::string Utf16Be(std::string_view utf8) {
  std::string le = utf::ToUtf16LeBytes(utf8);
  // Swaps the two bytes of each 16-bit unit, so "a" goes from 61 00 to 00 61. The units keep their
  // order, which leaves surrogate pairs valid.
  for (std::size_t i = 0; i + 1 < le.size(); i += 2) std::swap(le[i], le[i + 1]);
  return "\xFE\xFF" + le;
}

TEST(MemIniFile, LinesFromBytesByMarkAndLineEnd) {
  struct Case {
    std::string Bytes;
    Lines Want;
  };
  // Line ends close a line rather than separate two: "a\n\nb\n" gives a blank line in the middle
  // but none at the end, and empty input gives no lines. Inputs that hold a NUL need std::string
  // with an explicit length, since a plain literal would be cut at the NUL before reaching the
  // decoder.
  const std::vector<Case> cases = {
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"a\n\nb\n", {"a", "", "b"}},
      {"a\r\n", {"a"}},
      {"\n", {""}},
      {"", {}},
      {std::string("a\nb\0c\nd", 7), {"a", "b"}},    // the text ends at its first NUL
      {"\xEF\xBB\xBFtitle=é", {"title=é"}},          // UTF-8 mark removed
      {"title=\xE9\x80\x81", {"title=é€\xC2\x81"}},  // no mark: Windows-1252
      {"\xEF\xBB\xBF\xFFx", {"\xEF\xBF\xBDx"}},      // malformed UTF-8 becomes U+FFFD
      {Utf16Le("a=€\r\nb=😀"), {"a=€", "b=😀"}},
      {Utf16Be("a=€\rb"), {"a=€", "b"}},
      {Utf16Le("a") + std::string("\0\0b\0", 4), {"a"}},       // a UTF-16 NUL ends the text
      {Utf16Le("ab") + "c", {"ab"}},                           // an odd last byte is dropped
      {std::string("\xFF\xFE\x00\xD8", 4), {"\xEF\xBF\xBD"}},  // lone surrogate
      // UTF-16 without a mark is read as ANSI text: every other character is a NUL.
      {utf::ToUtf16LeBytes("key=v"), {"k"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.Want, TMemIniFile::LinesFromBytes(c.Bytes)) << c.Bytes;
}

TEST(MemIniFile, ParsingAndReadingRules) {
  TMemIniFile ini;
  // The entries are already split into lines. Blanks around section names, keys and values are
  // deliberate, as are the mixed case and the repeated key.
  ini.SetStrings({
      "Stray=above the first section",
      "  [ tolvane ]  ",
      "  APPTITLE   =   \"Quoted Title\"  ",
      "; AppTheme=comment",
      "IndexPage=site/a.htm?x=1",
      "no equals sign here",
      "\tWidth\t=\t0x400\t",
      "Dup=first",
      "Dup=second",
      "Empty=",
      "=nameless",
      "[Other]",
      "Key=other",
  });
  // Outer blanks are trimmed but the quotes stay part of the value.
  EXPECT_EQ("\"Quoted Title\"", ini.ReadString("Tolvane", "AppTitle", "d"));
  // The line is split at its first "=", so the one inside the query remains in the value.
  EXPECT_EQ("site/a.htm?x=1", ini.ReadString("TOLVANE", "indexpage", "d"));
  EXPECT_EQ("d", ini.ReadString("Tolvane", "AppTheme", "d"));  // commented out
  EXPECT_EQ("d", ini.ReadString("Tolvane", "Stray", "d"));     // above the first section
  EXPECT_EQ("d", ini.ReadString("Tolvane", "no equals sign here", "d"));
  EXPECT_EQ("second", ini.ReadString("Tolvane", "Dup", "d"));
  // A key present with an empty value yields the empty string, not the default.
  EXPECT_EQ("", ini.ReadString("Tolvane", "Empty", "d"));
  EXPECT_EQ("nameless", ini.ReadString("Tolvane", "", "d"));
  EXPECT_EQ(1024, ini.ReadInteger("Tolvane", "Width", 800));
  EXPECT_EQ("other", ini.ReadString("other", "KEY", "d"));
  EXPECT_EQ("d", ini.ReadString("Other", "AppTitle", "d"));
  EXPECT_EQ("d", ini.ReadString("Missing", "Key", "d"));
  // An empty section name does not reach the lines above the first header either.
  EXPECT_EQ("d", ini.ReadString("", "Stray", "d"));

  ini.SetStrings({"[x]", "k=v"});  // replaces everything
  EXPECT_EQ("d", ini.ReadString("Tolvane", "Dup", "d"));
  EXPECT_EQ("v", ini.ReadString("X", "k", "d"));
}

TEST(MemIniFile, LastSectionOfANameHidesEarlierOnes) {
  TMemIniFile ini;
  // Sections whose names differ only in case are not merged. AppTheme stands only in the first
  // one, so the default comes back for it.
  ini.SetStrings({"[Tolvane]", "AppTitle=one", "AppTheme=Dark", "[Other]", "[TOLVANE]",
                  "AppTitle=two"});
  EXPECT_EQ("two", ini.ReadString("Tolvane", "AppTitle", "d"));
  EXPECT_EQ("d", ini.ReadString("Tolvane", "AppTheme", "d"));
}

TEST(MemIniFile, SectionNamesIgnoreCaseBeyondAscii) {
  TMemIniFile ini;
  // Keys follow the same case rule as section names, hence the lookups of "CLÉ" and "ключ".
  ini.SetStrings({"[Réglages Ωμέγα]", "clé=1", "[жёлтый]", "Ключ=2"});
  EXPECT_EQ("1", ini.ReadString("RÉGLAGES ΩΜΈΓΑ", "CLÉ", "d"));
  EXPECT_EQ("2", ini.ReadString("ЖЁЛТЫЙ", "ключ", "d"));
  EXPECT_EQ("d", ini.ReadString("Reglages Ωμέγα", "clé", "d"));  // accents count
}

TEST(MemIniFile, ReadInteger) {
  // The default -99 is no case's parsed value, so getting it back means the text was refused.
  // Decimal numbers must fit the signed 32-bit range, while hexadecimal ones may fill all 32 bits
  // and wrap: 0xFFFFFFFF reads as -1, but 0x100000000 needs a 33rd bit and is refused.
  const std::vector<std::pair<std::string, std::int32_t>> cases = {
      {"0x400", 1024}, {"0X1f", 31}, {"$400", 1024}, {"$ff", 255}, {"100", 100}, {"-100", -100}, {"+7", 7}, {"007", 7}, {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"2147483648", -99}, {"-2147483649", -99}, {"99999999999999999999", -99}, {"0xFFFFFFFF", -1}, {"$80000000", INT32_MIN}, {"0x100000000", -99}, {"0x", -99}, {"0xg", -99}, {"$", -99}, {"$-1", -99}, {"", -99}, {"wide", -99}, {"12px", -99}, {"1 2", -99}, {"-", -99}, {"--1", -99}, {"1.5", -99}, {"0x 1", -99}, {"\"5\"", -99}, {"true", -99}, {"１", -99},  // fullwidth digit
  };
  for (const auto& [value, want] : cases) {
    TMemIniFile ini;
    ini.SetStrings({"[s]", "k=" + value});
    EXPECT_EQ(want, ini.ReadInteger("s", "k", -99)) << value;
  }
  // No section at all here, unlike the "" case above, where the key exists with an empty value.
  TMemIniFile empty;
  EXPECT_EQ(5, empty.ReadInteger("s", "k", 5));
}

TEST(MemIniFile, ReadBool) {
  // Each row is value, default, wanted result. Text that parses as an integer gives true unless it
  // is zero; anything else, "true" and "no" included, gives the default.
  const std::vector<std::tuple<std::string, bool, bool>> cases = {
      {"0", true, false},
      {"1", false, true},
      {"-1", false, true},
      {"2", false, true},
      {"true", false, false},
      {"true", true, true},
      {"no", true, true},
      {"", true, true},
      {"0x0", true, false},
      {"$1", false, true},
  };
  for (const auto& [value, def, want] : cases) {
    TMemIniFile ini;
    ini.SetStrings({"[s]", "k=" + value});
    EXPECT_EQ(want, ini.ReadBool("s", "k", def)) << value << " default " << def;
  }
}

TEST(PublicationSettings, DefaultsForAnEmptyOrMissingText) {
  const auto pairs = Settings("").ToPairs();
  // Vectors compare element by element, so the order of the pairs is checked along with the
  // values. Booleans appear as "0" or "1".
  const std::vector<std::pair<std::string, std::string>> want = {
      {"AppTheme", "Windows"},
      {"AppTitle", ""},
      {"AppPassword", ""},
      {"UseTrayIcon", "0"},
      {"RootDirName", ""},
      {"AppEscapeClose", "0"},
      {"IndexPage", ""},
      {"ExtractFileExts", "zip mp3 mp4"},
      {"ExecuteFileExts", "exe"},
      {"AppWindowWidth", "800"},
      {"AppWindowHeight", "600"},
      {"HideJsErrors", "1"},
      {"AppWindowStyle", "0"},
      {"AppBorderStyle", "2"},
      {"AppWindowOrder", "0"},
      {"AppIdentity", ""},
      {"AppSelectText", "0"},
  };
  EXPECT_EQ(want, pairs);
}

TEST(PublicationSettings, SameSettingsFromUtf16AndUtf8Marks) {
  // The text mixes usable values with refused ones: "tall" leaves the height at 600, and "true" is
  // no integer, so UseTrayIcon keeps its default of off. HideJsErrors=0 shows a stored zero
  // overriding a default of on.
  const std::string text =
      "[tolvane]\r\n APPTITLE = \"Mon titre\" \r\nIndexPage=site/a.htm?x=1\r\n"
      "AppWindowWidth=0x400\r\nAppWindowHeight=tall\r\nUseTrayIcon=true\r\n"
      "AppEscapeClose=1\r\nHideJsErrors=0\r\nRootDirName=site\r\nAppTheme=Aqua Graphite\r\n";
  for (const std::string& bytes : {Utf16Le(text), Utf16Be(text), "\xEF\xBB\xBF" + text}) {
    const TPublicationSettings s = Settings(bytes);
    EXPECT_EQ("\"Mon titre\"", s.AppTitle);
    EXPECT_EQ("site/a.htm?x=1", s.IndexPage);
    EXPECT_EQ(1024, s.AppWindowWidth);
    EXPECT_EQ(600, s.AppWindowHeight);
    EXPECT_FALSE(s.UseTrayIcon);
    EXPECT_TRUE(s.AppEscapeClose);
    EXPECT_FALSE(s.HideJsErrors);
    EXPECT_EQ("site", s.RootDirName);
    EXPECT_EQ("Aqua Graphite", s.AppTheme);
  }
}

TEST(PublicationSettings, EdgeCasesOfTheSettingsText) {
  struct Case {
    std::string Text;
    std::string Key;
    std::string Want;
  };
  // Numbers are kept as written even when unusual, such as a border style of 9; only text that is
  // no integer brings the default back. In the second case the later section hides the earlier
  // title, leaving the empty default.
  const std::vector<Case> cases = {
      {"AppTitle=above\n[Tolvane]\n", "AppTitle", ""},
      {"[Tolvane]\nAppTitle=one\n[Tolvane]\nAppTheme=Dark\n", "AppTitle", ""},
      {"[Tolvane]\nAppTitle=one\nAppTitle=two\n", "AppTitle", "two"},
      {"[Tolvane]\nUseTrayIcon=1\n", "UseTrayIcon", "1"},
      {"[Tolvane]\nUseTrayIcon=true\n", "UseTrayIcon", "0"},
      {"[Tolvane]\nAppWindowWidth=wide\n", "AppWindowWidth", "800"},
      {"[Tolvane]\nAppWindowWidth=100\n", "AppWindowWidth", "100"},  // the window clamps it
      {"[Tolvane]\nAppBorderStyle=9\n", "AppBorderStyle", "9"},
      {"[Tolvane]\nAppTitle=é\n", "AppTitle", "Ã©"},  // UTF-8 bytes without a mark are ANSI
      {"[Tolvane]\nAppTitle=caf\xE9\n", "AppTitle", "café"},
  };
  for (const Case& c : cases) {
    // Comparing through ToPairs lets one table cover text, number and boolean settings alike, all
    // in their printed form.
    for (const auto& [key, value] : Settings(c.Text).ToPairs()) {
      if (key == c.Key) {
        EXPECT_EQ(c.Want, value) << c.Text;
      }
    }
  }
}

}  // namespace
}  // namespace tolvane
