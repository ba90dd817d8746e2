// The in-memory settings store: INI lines parsed once, read by section and key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

class TMemIniFile {
public:
  // Replaces the content with the sections and lines parsed from lines.
  void SetStrings(const std::vector<std::string>& lines);
  std::string ReadString(std::string_view section, std::string_view key, const std::string& def) const;
  std::int32_t ReadInteger(std::string_view section, std::string_view key, std::int32_t def) const;
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;

  // Decodes a settings text by its byte-order mark (UTF-8, UTF-16 LE/BE, else the ANSI code
  // page) and splits it into lines (CR LF, CR or LF; the text ends at its first NUL).
  static std::vector<std::string> LinesFromBytes(std::string_view bytes);

  // An integer as ReadInteger reads a value: decimal with an optional sign, or hexadecimal
  // after "0x" or "$", within 32 bits. False for anything else (the reader then uses its default).
  static bool ParseInteger(std::string_view text, std::int32_t& result);

private:
  struct Section {
    std::string Name;
    std::vector<std::string> Lines;  // "key=value", or a line without "=" kept as it was
  };
  std::vector<Section> FSections;
};

}  // namespace tolvane
