/*
 * Checks the lines of a settings text and words a finding for each thing the runtime would ignore,
 * replace or reject. CheckSettingsLines groups the lines into sections, settles on the last
 * [Tolvane] one, gathers the last value of each known key and hands those to CheckValue. The table
 * kSettingRules drives both the recognition of keys and the checks of numbers; themes, identities
 * and file extensions have checks of their own. NearestName supplies the suggestions for misspelt
 * keys, styles and section names.
 */
#include "Runtime/Core/SettingsRules.h"

#include <algorithm>
#include <map>
#include <optional>

#include "Runtime/Core/MemIniFile.h"
#include "Runtime/Core/PublicationIdentity.h"
#include "Shared/Core/TextRules.h"
#include "Shared/Core/UnicodeCase.h"
#include "StyleNames.h"

namespace tolvane {
namespace {

constexpr char kSection[] = "Tolvane";

// Optimal string alignment distance (insertions, deletions, substitutions and swaps of two
// neighbours each cost one), ASCII letter case ignored: the slips people make when typing.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = AsciiLower(a[i - 1]) == AsciiLower(b[j - 1]);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same ? 0 : 1)});
      // Two neighbours in swapped order cost one edit instead of two replacements: "AppTitel" is 1
      // away from "AppTitle".
      if (i > 1 && j > 1 && AsciiLower(a[i - 1]) == AsciiLower(b[j - 2]) &&
          AsciiLower(a[i - 2]) == AsciiLower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string DidYouMean(std::string_view word, const std::vector<std::string>& candidates) {
  const std::string nearest = NearestName(word, candidates);
  return nearest.empty() ? "" : " (did you mean " + nearest + "?)";
}

const std::vector<std::string>& KeyNames() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const TSettingRule& rule : kSettingRules) out.emplace_back(rule.Key);
    return out;
  }();
  return keys;
}

// Letter case is ignored, so callers should go on with the rule's Key rather than the typed
// spelling. Null means an unknown key.
const TSettingRule* FindRule(std::string_view key) {
  for (const TSettingRule& rule : kSettingRules) {
    if (unicase::SameText(rule.Key, key)) return &rule;
  }
  return nullptr;
}

// Adds findings to out and leaves those already there. The messages quote the value, so a setting
// whose value must stay private may not be passed in.
void CheckValue(const TSettingRule& rule, std::string_view value, std::vector<TSettingsFinding>& out) {
  const std::string key(rule.Key);
  const std::string setting = key + "=" + std::string(value);
  switch (rule.Type) {
    case TSettingType::Boolean:
    case TSettingType::Integer: {
      std::int32_t number = 0;
      if (!TMemIniFile::ParseInteger(value, number)) {
        // A Boolean passes with any number; only an Integer is held to Min and Max.
        out.push_back({key, setting + " is not a number: the runtime uses " + std::string(rule.Default) +
                                (rule.Type == TSettingType::Boolean ? " (write 1 for yes, 0 for no)" : "")});
      } else if (rule.Type == TSettingType::Integer && (number < rule.Min || number > rule.Max)) {
        // A Max at the top of the type means no upper bound, so Min 100 reads "100 and more",
        // while 0 and 10 read "0-10".
        out.push_back({key, setting + " is outside " + std::to_string(rule.Min) +
                                (rule.Max == std::numeric_limits<std::int32_t>::max() ? " and more"
                                                                                      : "-" + std::to_string(rule.Max)) +
                                ": " + std::string(rule.Outside)});
      }
      return;
    }
    case TSettingType::Text:
      break;
  }
  if (key == "AppTheme") {
    if (unicase::SameText(value, kSystemStyleName)) return;
    for (const std::string& name : StyleNames()) {
      if (unicase::SameText(value, name)) return;
    }
    // A copy, because the system style is accepted as well and should be suggested, yet is added
    // to the list only here.
    std::vector<std::string> names = StyleNames();
    names.emplace_back(kSystemStyleName);
    out.push_back({key, setting + " names no style: the reader sees \"Style '" + std::string(value) +
                            "' not found\" at every start" + DidYouMean(value, names)});
  } else if (key == "AppIdentity") {
    if (!value.empty() && !IsFolderIdentity(value)) {
      out.push_back({key, setting + " is not 1 to 64 letters, digits, \"-\", \"_\" or \".\": the runtime keeps "
                                    "readers' data under a fingerprint of it instead"});
    }
  } else if (key == "ExtractFileExts" || key == "ExecuteFileExts") {
    std::size_t start = 0;
    while (start <= value.size()) {
      // With no further blank the word runs to the end of the value. For ".pdf zip" the words are
      // ".pdf", which is reported, and "zip"; start then becomes 9, past the length of 8, and the
      // loop ends. Two blanks in a row give an empty word, which passes.
      const std::size_t end = std::min(value.find(' ', start), value.size());
      const std::string_view ext = value.substr(start, end - start);
      if (ext.starts_with(".") || ext.starts_with("*")) {
        // The advice drops all leading stars and dots, so "*.pdf" becomes "pdf". A word made of
        // nothing else has no first other character, and the advice is then an empty name.
        out.push_back({key, key + " lists " + Quoted(ext) + ", which no link matches: write " +
                                Quoted(ext.substr(ext.find_first_not_of("*.") == std::string_view::npos
                                                      ? ext.size()
                                                      : ext.find_first_not_of("*."))) +
                                " (no dot)"});
      }
      start = end + 1;
    }
  }
}

}  // namespace

const std::vector<std::string>& StyleNames() {
  static const std::vector<std::string> names(std::begin(build::kStyleNames), std::end(build::kStyleNames));
  return names;
}

// Of equally near candidates the first in the list wins. Without candidates the distance stays at
// npos, which is over any allowance, so the result is empty.
std::string NearestName(std::string_view word, const std::vector<std::string>& candidates) {
  std::string best;
  std::size_t bestDistance = std::string::npos;
  for (const std::string& candidate : candidates) {
    const std::size_t distance = EditDistance(word, candidate);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = candidate;
    }
  }
  // A third of the word may be wrong, at least two letters: enough for typos and missing
  // blanks, not so much that every short word looks like some key.
  const std::size_t allowed = std::max<std::size_t>(2, std::max(word.size(), best.size()) / 3);
  // "AppTitel" and "AppTitle" are 8 long, which allows 2 edits, and 1 is needed. "Width" against
  // "AppWindowWidth" allows 14 / 3 = 4 but needs 9, so nothing is suggested.
  return bestDistance <= allowed ? best : std::string();
}

// Findings about the layout come first, then those about single lines, then those about values. An
// empty key marks a finding that belongs to no one setting.
std::vector<TSettingsFinding> CheckSettingsLines(const std::vector<std::string>& lines) {
  std::vector<TSettingsFinding> out;
  // Sections as the store opens them; keys are read from the last section of the name only.
  struct TLine {
    std::size_t Number;
    std::string Text;
  };
  std::vector<std::pair<std::string, std::vector<TLine>>> sections;
  bool keysAboveSections = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = TrimBlanks(lines[i]);
    if (line.empty() || line.front() == ';') continue;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // A repeated header opens a new entry instead of adding to the earlier one; the choice of
      // the last section below depends on that.
      sections.emplace_back(std::string(TrimBlanks(line.substr(1, line.size() - 2))), std::vector<TLine>{});
    } else if (sections.empty()) {
      keysAboveSections = true;
    } else {
      sections.back().second.push_back({i + 1, std::string(line)});
    }
  }
  std::optional<std::size_t> read;
  int count = 0;
  for (std::size_t s = 0; s < sections.size(); ++s) {
    if (unicase::SameText(sections[s].first, kSection)) {
      // Overwritten at every match, so it ends at the last section of the name.
      read = s;
      ++count;
    }
  }
  if (keysAboveSections) {
    out.push_back({"", "lines above the first section header are never read (put them under [Tolvane])"});
  }
  if (!read) {
    std::string hint;
    for (const auto& [name, sectionLines] : sections) {
      // "[Tolvnae]" is one swap away and gets named in the hint; if several come close, the last
      // one is named.
      if (!NearestName(name, {kSection}).empty()) hint = " ([" + name + "] is not it)";
    }
    // Text with nothing but blank lines and comments is no mistake and yields no finding.
    if (!sections.empty() || keysAboveSections) {
      out.push_back({"", "the settings have no [Tolvane] section, so the runtime reads none of them" + hint});
    }
    return out;
  }
  if (count > 1) {
    out.push_back({"", "the settings have " + std::to_string(count) +
                           " [Tolvane] sections; only the last one is read"});
  }
  // The last line of each key wins, as in the store.
  std::map<std::string, std::pair<const TSettingRule*, std::string>> values;
  std::map<std::string, int> seen;
  for (const TLine& line : sections[*read].second) {
    // Only the first "=" separates: "AppTitle=a=b" has the value "a=b".
    const std::size_t eq = line.Text.find('=');
    if (eq == std::string::npos) {
      out.push_back({"", "line " + std::to_string(line.Number) + " " + Quoted(line.Text) +
                             " has no \"=\" and is never read"});
      continue;
    }
    const std::string_view key = TrimBlanks(std::string_view(line.Text).substr(0, eq));
    const std::string_view value = TrimBlanks(std::string_view(line.Text).substr(eq + 1));
    const TSettingRule* rule = FindRule(key);
    if (!rule) {
      std::string message = "unknown key " + Quoted(key) + DidYouMean(key, KeyNames());
      if (key.starts_with("#")) message += "; comments start with \";\"";
      out.push_back({std::string(key), message});
      continue;
    }
    // Testing for exactly 2 reports a key once, however often it is repeated. Counting under the
    // rule's spelling makes "apptitle" and "AppTitle" the same key.
    if (++seen[std::string(rule->Key)] == 2) {
      out.push_back({std::string(rule->Key), std::string(rule->Key) + " is set more than once; the last line is used"});
    }
    values[std::string(rule->Key)] = {rule, std::string(value)};
  }
  // Going through the rules rather than the map gives the findings in the order of the table. A
  // key that is not set has no value to judge.
  for (const TSettingRule& rule : kSettingRules) {
    // The password is not the packer's to judge, and never goes into a message.
    const auto it = values.find(std::string(rule.Key));
    if (it == values.end() || rule.Key == "AppPassword") continue;
    CheckValue(rule, it->second.second, out);
  }
  return out;
}

}  // namespace tolvane
