// The seventeen publication settings of section [Tolvane], read with the defaults of their rules
// (Runtime/Core/SettingsRules.h).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/Core/MemIniFile.h"
#include "Runtime/Core/SettingsRules.h"

namespace tolvane {

inline constexpr char kSettingsSection[] = "Tolvane";

struct TPublicationSettings {
  std::string AppTheme{SettingDefault("AppTheme")};
  std::string AppTitle{SettingDefault("AppTitle")};
  std::string AppPassword{SettingDefault("AppPassword")};
  bool UseTrayIcon = SettingDefaultNumber("UseTrayIcon") != 0;
  std::string RootDirName{SettingDefault("RootDirName")};
  bool AppEscapeClose = SettingDefaultNumber("AppEscapeClose") != 0;
  std::string IndexPage{SettingDefault("IndexPage")};
  std::string ExtractFileExts{SettingDefault("ExtractFileExts")};
  std::string ExecuteFileExts{SettingDefault("ExecuteFileExts")};
  std::int32_t AppWindowWidth = SettingDefaultNumber("AppWindowWidth");
  std::int32_t AppWindowHeight = SettingDefaultNumber("AppWindowHeight");
  bool HideJsErrors = SettingDefaultNumber("HideJsErrors") != 0;
  std::int32_t AppWindowStyle = SettingDefaultNumber("AppWindowStyle");
  std::int32_t AppBorderStyle = SettingDefaultNumber("AppBorderStyle");
  std::int32_t AppWindowOrder = SettingDefaultNumber("AppWindowOrder");
  std::string AppIdentity{SettingDefault("AppIdentity")};
  bool AppSelectText = SettingDefaultNumber("AppSelectText") != 0;

  // Reads every key with its default.
  static TPublicationSettings Read(const TMemIniFile& ini);
  // KEY=VALUE pairs in the order above, booleans as 0 or 1 (what "tolvane-pack settings" prints).
  std::vector<std::pair<std::string, std::string>> ToPairs() const;
};

}  // namespace tolvane
