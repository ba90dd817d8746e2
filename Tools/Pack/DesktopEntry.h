// The text of a desktop entry (the freedesktop.org format that desktop menus read) that starts a
// publication from the desktop's menu.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

struct TDesktopEntry {
  std::string Name;            // the menu's label, one line of UTF-8
  std::string Program;         // absolute path of the publication
  std::string Icon;            // absolute path of an icon file
  std::string Comment;         // a tooltip line; left out when empty
  std::string Categories;      // menu categories, ";"-separated (e.g. "Education;")
  std::string StartupWMClass;  // the window's class, so the desktop ties the window to the entry
};

// One argument of the Exec key as the Desktop Entry rules quote it: in double quotes when it holds a
// reserved character, with ", `, $ and \ escaped, "%" doubled, and then the string-value escapes
// (so a literal backslash becomes four). Empty when the text cannot be one argument there (a
// control character, or not UTF-8).
std::optional<std::string> DesktopExecArgument(std::string_view text);

// A value of type string or localestring: \\, \n, \t, \r escaped, a leading blank as \s.
std::string DesktopStringValue(std::string_view text);

// The whole file, [Desktop Entry] group with Type, Version, Name, Comment, Exec, Icon, Terminal,
// Categories and StartupWMClass (the optional ones only when set).
// entry.Program must pass DesktopExecArgument.
std::string DesktopEntryText(const TDesktopEntry& entry);

}  // namespace tolvane
