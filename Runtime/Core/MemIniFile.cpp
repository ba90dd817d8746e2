#include "Runtime/Core/MemIniFile.h"

#include "Shared/Core/AnsiCodePage.h"
#include "Shared/Core/TextRules.h"
#include "Shared/Core/UnicodeCase.h"
#include "Shared/Core/Utf.h"

namespace tolvane {
namespace {

// Reads digits in the given base as a 32-bit pattern; false for no digits, a character that
// is not a digit, or a value that needs more than maxValue.
bool ParseDigits(std::string_view digits, int base, std::uint64_t maxValue, std::uint64_t& value) {
  if (digits.empty()) return false;
  value = 0;
  for (const char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    value = value * base + d;
    if (value > maxValue) return false;
  }
  return true;
}

}  // namespace

bool TMemIniFile::ParseInteger(std::string_view text, std::int32_t& result) {
  std::uint64_t value;
  // Hexadecimal takes any 32-bit pattern (0xFFFFFFFF is -1), so settings texts that authors
  // wrote as bit patterns keep their meaning.
  const std::size_t hexPrefix =
      (text.size() >= 3 && (text.starts_with("0x") || text.starts_with("0X"))) ? 2 : text.starts_with("$") ? 1
                                                                                                           : 0;
  if (hexPrefix > 0) {
    if (!ParseDigits(text.substr(hexPrefix), 16, 0xFFFFFFFFu, value)) return false;
    result = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return true;
  }
  const bool negative = text.starts_with("-");
  if (negative || text.starts_with("+")) text.remove_prefix(1);
  const std::uint64_t limit = negative ? 0x80000000u : 0x7FFFFFFFu;
  if (!ParseDigits(text, 10, limit, value)) return false;
  result = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(value))
                    : static_cast<std::int32_t>(value);
  return true;
}

std::vector<std::string> TMemIniFile::LinesFromBytes(std::string_view bytes) {
  std::string decoded;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
    // Malformed sequences become U+FFFD, as a UTF-8 decoder of the platform does.
    std::size_t pos = 0;
    decoded.reserve(bytes.size());
    while (pos < bytes.size()) utf::AppendUtf8(decoded, utf::NextCodePoint(bytes, pos));
  } else if (bytes.starts_with("\xFF\xFE")) {
    decoded = utf::FromUtf16Bytes(bytes.substr(2), false);
  } else if (bytes.starts_with("\xFE\xFF")) {
    decoded = utf::FromUtf16Bytes(bytes.substr(2), true);
  } else {
    decoded = ansi::ToUtf8(bytes);
  }
  // The text ends at its first NUL; in UTF-8 that is the byte 0 and nothing else.
  if (const std::size_t nul = decoded.find('\0'); nul != std::string::npos) decoded.resize(nul);
  return SplitLines(decoded);
}

void TMemIniFile::SetStrings(const std::vector<std::string>& lines) {
  FSections.clear();
  for (const std::string& raw : lines) {
    const std::string_view line = TrimBlanks(raw);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      FSections.push_back({std::string(TrimBlanks(line.substr(1, line.size() - 2))), {}});
      continue;
    }
    if (FSections.empty()) continue;  // lines above the first section belong to none
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      FSections.back().Lines.emplace_back(line);
    } else {
      std::string stored(TrimBlanks(line.substr(0, eq)));
      stored += '=';
      stored += TrimBlanks(line.substr(eq + 1));
      FSections.back().Lines.push_back(std::move(stored));
    }
  }
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view key,
                                    const std::string& def) const {
  // The last section of the name hides earlier ones; within it the last key wins.
  for (auto s = FSections.rbegin(); s != FSections.rend(); ++s) {
    if (!unicase::SameText(s->Name, section)) continue;
    for (auto l = s->Lines.rbegin(); l != s->Lines.rend(); ++l) {
      const std::size_t eq = l->find('=');
      if (eq != std::string::npos && unicase::SameText(std::string_view(*l).substr(0, eq), key)) {
        return l->substr(eq + 1);
      }
    }
    return def;
  }
  return def;
}

std::int32_t TMemIniFile::ReadInteger(std::string_view section, std::string_view key,
                                      std::int32_t def) const {
  std::int32_t value;
  return ParseInteger(ReadString(section, key, ""), value) ? value : def;
}

bool TMemIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

}  // namespace tolvane
