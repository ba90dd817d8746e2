// The settings rules: what the packer says about a settings text, and the defaults the
// runtime's reading takes from the same table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Runtime/Core/Settings.h"
#include "Runtime/Core/SettingsRules.h"
#include "Shared/Core/TextRules.h"

namespace tolvane {
namespace {

// Feeds small settings texts to the rule check and looks for the wanted words in what it reports.
// A text is split into lines and checked, and its messages are joined into one string, which the
// table of cases and the password test then search. The other tests leave that path: one calls the
// name matcher directly, and the last holds the rule table against the defaults of the settings
// struct, so that the two cannot drift apart unnoticed.
std::string Findings(const std::string& text) {
  std::string out;
  // The newline marks where a message ends, so a case can ask for the end too: the Colour row
  // wants one right after the key and fails if a "did you mean" hint follows.
  for (const TSettingsFinding& f : CheckSettingsLines(SplitLines(text))) out += f.Message + "\n";
  return out;
}

TEST(SettingsRules, FindingsNameTheKeyAndWhatTheRuntimeDoesInstead) {
  struct Case {
    std::string Text;
    std::string Want;  // part of the findings; empty: no finding at all
  };
  // A row sees only the fragment it asks for, so a text with two findings, such as "zip .pdf
  // *.mp3", takes two rows. In the quiet row 0x400 is 1024, inside "300 and more", so hexadecimal
  // has to be understood before the range is judged.
  const std::vector<Case> cases = {
      {"[Tolvane]\nAppTitel=x", "unknown key \"AppTitel\" (did you mean AppTitle?)"},
      {"[Tolvane]\nappwindowwidht=1", "(did you mean AppWindowWidth?)"},
      {"[Tolvane]\n#AppTitle=x", "(did you mean AppTitle?); comments start with \";\""},
      {"[Tolvane]\nColour=red", "unknown key \"Colour\"\n"},
      {"[Tolvane]\nAppWindowWidth=wide", "AppWindowWidth=wide is not a number: the runtime uses 800"},
      {"[Tolvane]\nAppWindowWidth=100", "AppWindowWidth=100 is outside 300 and more: the window is never narrower"},
      {"[Tolvane]\nAppBorderStyle=9", "AppBorderStyle=9 is outside 0-5: the runtime uses 2"},
      {"[Tolvane]\nAppWindowStyle=2", "any value but 1 gives a normal window"},
      {"[Tolvane]\nUseTrayIcon=yes", "UseTrayIcon=yes is not a number: the runtime uses 0 (write 1 for yes, 0 for no)"},
      {"[Tolvane]\nHideJsErrors=true", "the runtime uses 1"},
      {"[Tolvane]\nAppTheme=Metro Bleu", "\"Style 'Metro Bleu' not found\" at every start (did you mean Metro Blue?)"},
      {"[Tolvane]\nAppTheme=Windws", "(did you mean Windows?)"},
      {"[Tolvane]\nAppIdentity=my book/2", "AppIdentity=my book/2 is not 1 to 64 letters"},
      {"[Tolvane]\nAppIdentity=my-book.2\nAppSelectText=1", ""},
      {"[Tolvane]\nAppSelectText=yes", "AppSelectText=yes is not a number: the runtime uses 0"},
      {"[Tolvane]\nExtractFileExts=zip .pdf *.mp3", "lists \".pdf\", which no link matches: write \"pdf\""},
      {"[Tolvane]\nExtractFileExts=zip .pdf *.mp3", "write \"mp3\""},
      {"[Tolvane]\nAppTitle=a\nAPPTITLE=b", "AppTitle is set more than once; the last line is used"},
      {"[Tolvane]\nAppTitle\n", "line 2 \"AppTitle\" has no \"=\" and is never read"},
      {"AppTitle=x\n[Tolvane]\n", "lines above the first section header are never read"},
      {"[Tolvan]\nAppTitle=x", "no [Tolvane] section, so the runtime reads none of them ([Tolvan] is not it)"},
      {"[Tolvane]\nAppTitle=x\n[tolvane]\nAppTitle=y", "2 [Tolvane] sections; only the last one is read"},
      // Values the runtime reads as written: nothing to say.
      {"[ tolvane ]\n APPTHEME = metro blue \nAppWindowWidth=0x400\nUseTrayIcon=-1\nAppBorderStyle=$5\n"
       "ExtractFileExts=\nAppWindowOrder=1\n; a comment\n",
       ""},
      {"[Tolvane]\nAppTheme=WINDOWS", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const std::string found = Findings(c.Text);
    // An empty Want needs a branch of its own: searching for an empty string succeeds at position
    // 0 of every text, so the check below would pass whatever was reported.
    if (c.Want.empty()) {
      EXPECT_EQ("", found) << c.Text;
    } else {
      EXPECT_NE(std::string::npos, found.find(c.Want)) << c.Text << "\n"
                                                       << found;
    }
  }
  // The key with the finding, for the ones that concern one.
  EXPECT_EQ("AppTheme", CheckSettingsLines({"[Tolvane]", "AppTheme=x"}).at(0).Key);
}

TEST(SettingsRules, ThePasswordIsNeverJudgedNorQuoted) {
  for (const std::string text : {"[Tolvane]\nAppPassword=s3cr3t-value\n", "[Tolvane]\nAppPasword=s3cr3t-value\n",
                                 "[Tolvane]\nAppPassword=s3cr3t-value\nAppPassword=s3cr3t-value\n"}) {
    // Findings as such are allowed here, since a misspelt or repeated key may be reported; only
    // the value must stay out of every message.
    EXPECT_EQ(std::string::npos, Findings(text).find("s3cr3t")) << text;
  }
  EXPECT_EQ("", Findings("[Tolvane]\nAppPassword=; not a comment\n"));
}

TEST(SettingsRules, NearestNameTakesSlipsNotStrangers) {
  const std::vector<std::string> names = {"AppTitle", "AppTheme", "Metro Blue", "Metro Black"};
  // Letter case is ignored in the match, but the answer has the spelling of the list.
  EXPECT_EQ("AppTitle", NearestName("apptitle", names));
  EXPECT_EQ("AppTitle", NearestName("AppTitel", names));  // two letters swapped
  EXPECT_EQ("Metro Blue", NearestName("MetroBlue", names));
  EXPECT_EQ("", NearestName("Colour", names));
  EXPECT_EQ("", NearestName("", names));
}

TEST(SettingsRules, TheRuntimeReadsTheTableDefaultsAndKnowsEveryStyle) {
  const auto pairs = TPublicationSettings{}.ToPairs();
  // Fatal on purpose: the loop indexes both lists with one counter and would run past the shorter
  // table.
  ASSERT_EQ(kSettingRules.size(), pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // Keys are compared by position, so a new setting must take the same place in the table and in
    // ToPairs.
    EXPECT_EQ(kSettingRules[i].Key, pairs[i].first);
    EXPECT_EQ(kSettingRules[i].Default, pairs[i].second) << pairs[i].first;
  }
  // The count is fixed here, so adding or removing a style means changing this number as well.
  EXPECT_EQ(22u, StyleNames().size());
  EXPECT_TRUE(std::is_sorted(StyleNames().begin(), StyleNames().end()));
}

}  // namespace
}  // namespace tolvane
