#include "Tools/Pack/ConfigText.h"

#include <cstddef>
#include <optional>
#include <vector>

#include "Runtime/Core/Settings.h"
#include "Shared/Core/AnsiCodePage.h"
#include "Shared/Core/TextRules.h"
#include "Shared/Core/UnicodeCase.h"
#include "Shared/Core/Utf.h"

namespace tolvane {
namespace {

// The section a line opens, as the settings store parses it; nullopt for other lines.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = TrimBlanks(line);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
  return TrimBlanks(line.substr(1, line.size() - 2));
}

// The key of a key=value line, as the settings store parses it; nullopt for other lines.
std::optional<std::string_view> KeyOf(std::string_view line) {
  line = TrimBlanks(line);
  if (line.empty() || line.front() == ';') return std::nullopt;
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return TrimBlanks(line.substr(0, eq));
}

struct TSectionSpan {
  std::size_t Header;  // index of the "[Tolvane]" line
  std::size_t End;     // one past its last line
};

std::optional<TSectionSpan> LastSettingsSection(const std::vector<std::string>& lines) {
  std::optional<TSectionSpan> found;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto name = SectionName(lines[i]);
    if (!name) continue;
    if (found && found->End == lines.size()) found->End = i;
    if (unicase::SameText(*name, kSettingsSection)) found = TSectionSpan{i, lines.size()};
  }
  return found;
}

std::optional<std::size_t> LastKeyLine(const std::vector<std::string>& lines, TSectionSpan span,
                                       std::string_view key) {
  for (std::size_t i = span.End; i-- > span.Header + 1;) {
    const auto k = KeyOf(lines[i]);
    if (k && unicase::SameText(*k, key)) return i;
  }
  return std::nullopt;
}

}  // namespace

std::string DecodeConfigText(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  else if (bytes.starts_with("\xFF\xFE")) return utf::FromUtf16Bytes(bytes.substr(2), false);
  else if (bytes.starts_with("\xFE\xFF")) return utf::FromUtf16Bytes(bytes.substr(2), true);
  else {
    // No text editor writes NUL bytes into UTF-8 or ANSI text; in UTF-16 the high bytes of
    // ASCII characters are NUL, on the second byte of each pair in little-endian order.
    std::size_t evenNuls = 0;
    std::size_t oddNuls = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\0') ++(i % 2 == 0 ? evenNuls : oddNuls);
    }
    if (evenNuls + oddNuls > 0) return utf::FromUtf16Bytes(bytes, evenNuls > oddNuls);
  }
  if (utf::IsValidUtf8(bytes)) return std::string(bytes);
  return ansi::ToUtf8(bytes);
}

std::string SetConfigValue(std::string_view text, std::string_view key, std::string_view value) {
  std::vector<std::string> lines = SplitLines(text);
  std::string line = std::string(key) + "=" + std::string(value);
  const auto span = LastSettingsSection(lines);
  if (!span) {
    lines.push_back("[" + std::string(kSettingsSection) + "]");
    lines.push_back(std::move(line));
  } else if (const auto at = LastKeyLine(lines, *span, key)) {
    lines[*at] = std::move(line);
  } else {
    // After the section's last non-blank line, so blank lines before the next header stay.
    std::size_t insert = span->End;
    while (insert > span->Header + 1 && TrimBlanks(lines[insert - 1]).empty()) --insert;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert), std::move(line));
  }
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

std::string DropConfigKey(std::string_view text, std::string_view key) {
  std::string out;
  bool inSettings = false;
  for (const std::string& line : SplitLines(text)) {
    if (const auto name = SectionName(line)) inSettings = unicase::SameText(*name, kSettingsSection);
    const auto k = KeyOf(line);
    if (inSettings && k && unicase::SameText(*k, key)) continue;
    out += line + "\r\n";
  }
  return out;
}

bool HasConfigValue(std::string_view text, std::string_view key) {
  const std::vector<std::string> lines = SplitLines(text);
  const auto span = LastSettingsSection(lines);
  return span && LastKeyLine(lines, *span, key).has_value();
}

std::string EncodeConfigText(std::string_view utf8) {
  return "\xFF\xFE" + utf::ToUtf16LeBytes(utf8);
}

}  // namespace tolvane
