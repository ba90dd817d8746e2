/*
 * Builds the text of a desktop entry, applying two layers of escaping in a fixed order.
 * DesktopEntryText sends the program path through DesktopExecArgument, which quotes it as a
 * command argument and then passes the result to DesktopStringValue; the other variable values get
 * only the string escapes.
 */
#include "Tools/Pack/DesktopEntry.h"

#include <stdexcept>

#include "Shared/Core/Utf.h"

namespace tolvane {

std::optional<std::string> DesktopExecArgument(std::string_view text) {
  if (text.empty() || !utf::IsValidUtf8(text)) return std::nullopt;
  // Found in a pass of its own, because the escaping below depends on whether the whole text will
  // be quoted. For /a b$ the blank and the $ set it, giving "/a b\$" and, after the string
  // escapes, "/a b\\$".
  bool reserved = false;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    if (std::string_view(" \t\"'\\><~|&;$*?#`()").find(c) != std::string_view::npos) reserved = true;
  }
  std::string quoted;
  for (const char c : text) {
    if (reserved && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  if (reserved) quoted = '"' + quoted + '"';
  // The string-value escapes apply before the quoting is read.
  return DesktopStringValue(quoted);
}

std::string DesktopStringValue(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (text[i]) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      // Only a blank at the start needs \s, since readers skip blanks after the equals sign.
      case ' ': out += i == 0 ? "\\s" : " "; break;
      default: out += text[i];
    }
  }
  return out;
}

std::string DesktopEntryText(const TDesktopEntry& entry) {
  const std::optional<std::string> exec = DesktopExecArgument(entry.Program);
  if (!exec) throw std::invalid_argument("the program's path cannot be written in a desktop entry");
  std::string text =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.4\n"
      "Name=" +
      DesktopStringValue(entry.Name) + "\n";
  if (!entry.Comment.empty()) text += "Comment=" + DesktopStringValue(entry.Comment) + "\n";
  text += "Exec=" + *exec +
          "\n"
          "Icon=" +
          DesktopStringValue(entry.Icon) +
          "\n"
          "Terminal=false\n";
  if (!entry.Categories.empty()) {
    std::string categories = entry.Categories;
    // Each item of the list ends with a semicolon, so "Education" becomes "Education;".
    if (!categories.ends_with(";")) categories += ";";
    text += "Categories=" + DesktopStringValue(categories) + "\n";
  }
  if (!entry.StartupWMClass.empty()) text += "StartupWMClass=" + DesktopStringValue(entry.StartupWMClass) + "\n";
  return text;
}

}  // namespace tolvane
