// The fifteen publication settings of section [Tolvane] with their defaults.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/Core/MemIniFile.h"

namespace tolvane {

inline constexpr char kSettingsSection[] = "Tolvane";

struct TPublicationSettings {
  std::string AppTheme = "Windows";
  std::string AppTitle;
  std::string AppPassword;
  bool UseTrayIcon = false;
  std::string RootDirName;
  bool AppEscapeClose = false;
  std::string IndexPage;
  std::string ExtractFileExts = "zip mp3 mp4";
  std::string ExecuteFileExts = "exe";
  std::int32_t AppWindowWidth = 800;
  std::int32_t AppWindowHeight = 600;
  bool HideJsErrors = true;
  std::int32_t AppWindowStyle = 0;
  std::int32_t AppBorderStyle = 2;
  std::int32_t AppWindowOrder = 0;

  // Reads every key with its default.
  static TPublicationSettings Read(const TMemIniFile& ini);
  // KEY=VALUE pairs in the order above, booleans as 0 or 1 (what "tolvane-pack settings" prints).
  std::vector<std::pair<std::string, std::string>> ToPairs() const;
};

}  // namespace tolvane
