// Feeds arbitrary bytes to the settings store as the tv-config entry, and to the packer's
// settings-text editing, checking what must hold for every input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "Runtime/Core/MemIniFile.h"
#include "Runtime/Core/Settings.h"
#include "Shared/Core/Utf.h"
#include "Tools/Pack/ConfigText.h"

using namespace tolvane;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  TMemIniFile ini;
  const auto lines = TMemIniFile::LinesFromBytes(bytes);
  for (const std::string& line : lines) {
    Check(utf::IsValidUtf8(line));
    Check(line.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
  }
  ini.SetStrings(lines);
  const TPublicationSettings settings = TPublicationSettings::Read(ini);
  Check(settings.ToPairs().size() == 17);
  // Keys and sections named by the input itself (its first line split at "=").
  if (!lines.empty()) {
    const std::string& first = lines.front();
    const std::size_t eq = first.find('=');
    const std::string key = first.substr(0, eq);
    ini.ReadString(first, key, "d");
    ini.ReadInteger(kSettingsSection, key, 7);
    ini.ReadBool(key, first, true);
  }

  // The packer's side: decode, set a key, and the runtime must read back exactly that value.
  const std::string text = DecodeConfigText(bytes);
  const std::string edited = SetConfigValue(text, "AppTitle", "fuzz=value");
  Check(HasConfigValue(edited, "APPTITLE"));
  TMemIniFile reread;
  reread.SetStrings(TMemIniFile::LinesFromBytes(EncodeConfigText(edited)));
  // A NUL in the author's text ends the runtime's text early; then the key may be cut off.
  if (edited.find('\0') == std::string::npos) {
    Check(reread.ReadString(kSettingsSection, "AppTitle", "") == "fuzz=value");
  }
  return 0;
}
