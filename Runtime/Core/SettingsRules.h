// What the publication settings may say: the seventeen keys of section [Tolvane], their types,
// their defaults and the values the runtime acts on, with the style names AppTheme accepts.
// The runtime's settings reading takes its defaults from here, and the packer checks a
// settings text against the same table, so the two cannot drift apart.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

enum class TSettingType { Text,
                          Integer,
                          Boolean };

struct TSettingRule {
  std::string_view Key;
  TSettingType Type;
  std::string_view Default;  // as a settings file writes it (booleans as 0 or 1)
  std::string_view Meaning;  // one line, for the starter settings file and the man page
  // Integers: the values with a meaning of their own; others act as Outside says.
  std::int32_t Min = std::numeric_limits<std::int32_t>::min();
  std::int32_t Max = std::numeric_limits<std::int32_t>::max();
  std::string_view Outside = {};
};

inline constexpr std::array<TSettingRule, 17> kSettingRules = {{
    {"AppTheme", TSettingType::Text, "Windows", "visual style of every window; Windows is the desktop's own look"},
    {"AppTitle", TSettingType::Text, "", "caption of the window, the tray icon and the password prompt"},
    {"AppPassword", TSettingType::Text, "", "when set, the publication opens only after this password"},
    {"UseTrayIcon", TSettingType::Boolean, "0", "1: an icon in the notification area hides and shows the window"},
    {"RootDirName", TSettingType::Text, "", "the archive's folder that holds the site (the packer sets it)"},
    {"AppEscapeClose", TSettingType::Boolean, "0", "1: the Escape key closes the window"},
    {"IndexPage", TSettingType::Text, "", "the start page, root folder included (e.g. site/index.html)"},
    {"ExtractFileExts", TSettingType::Text, "zip mp3 mp4", "extensions (no dots, blank-separated) of links offered for saving"},
    {"ExecuteFileExts", TSettingType::Text, "exe", "extensions of links copied to a temporary file and opened"},
    {"AppWindowWidth", TSettingType::Integer, "800", "width of the window's content in pixels (at least 300)", 300,
     std::numeric_limits<std::int32_t>::max(), "the window is never narrower than 300 pixels"},
    {"AppWindowHeight", TSettingType::Integer, "600", "height of the window's content in pixels (at least 200)", 200,
     std::numeric_limits<std::int32_t>::max(), "the window is never lower than 200 pixels"},
    {"HideJsErrors", TSettingType::Boolean, "1", "0: the reader is asked about each script error of a page"},
    {"AppWindowStyle", TSettingType::Integer, "0", "1: no border, maximised; 0: a normal window", 0, 1,
     "any value but 1 gives a normal window"},
    {"AppBorderStyle", TSettingType::Integer, "2",
     "0 none, 1 single, 2 resizable, 3 dialog, 4 tool window, 5 resizable tool window", 0, 5,
     "the runtime uses 2"},
    {"AppWindowOrder", TSettingType::Integer, "0", "1: the window stays on top of other windows", 0, 1,
     "any value but 1 leaves the window in the usual order"},
    {"AppIdentity", TSettingType::Text, "",
     "names the folder of readers' page data and zoom; keep it in every new edition"},
    {"AppSelectText", TSettingType::Boolean, "0", "1: readers can select and copy the text of pages"},
}};

// The rule of key (exact spelling, as above); a key outside the table is a programming error.
constexpr const TSettingRule& SettingRule(std::string_view key) {
  for (const TSettingRule& rule : kSettingRules) {
    if (rule.Key == key) return rule;
  }
  throw "unknown settings key";  // not reached for the table's keys; fails a constant evaluation
}

constexpr std::string_view SettingDefault(std::string_view key) { return SettingRule(key).Default; }

// The default of an integer or boolean key as a number (the table writes plain decimals).
constexpr std::int32_t SettingDefaultNumber(std::string_view key) {
  std::int32_t value = 0;
  for (const char c : SettingRule(key).Default) value = value * 10 + (c - '0');
  return value;
}

// The display names of the carried styles, sorted; AppTheme also takes "Windows".
const std::vector<std::string>& StyleNames();
inline constexpr char kSystemStyleName[] = "Windows";

// The candidate nearest to word when it is close enough to be a likely slip (letter case,
// a few letters missing, swapped or mistyped); empty otherwise. Case is ignored for ASCII.
std::string NearestName(std::string_view word, const std::vector<std::string>& candidates);

// One thing in a settings text that the runtime will not read the way its author meant.
struct TSettingsFinding {
  std::string Key;      // the key concerned, or empty for a line or section
  std::string Message;  // one sentence, e.g. "unknown key \"AppTitel\" (did you mean AppTitle?)"
};

// Checks settings lines (as TMemIniFile::LinesFromBytes gives them) by the store's own parsing
// rules: unknown keys, values the runtime cannot read or reads as something else, style names,
// keys outside the section that is read. AppPassword's value is never looked at or quoted.
std::vector<TSettingsFinding> CheckSettingsLines(const std::vector<std::string>& lines);

}  // namespace tolvane
