/*
 * Moves the publication settings between their INI section, a struct of typed fields and a list of
 * printable pairs. Read fills the struct from the section, and ToPairs turns every field back into
 * text under the same key names. Both spell the keys out by hand, so a new setting needs a line in
 * each besides its field and its rule.
 */
#include "Runtime/Core/Settings.h"

namespace tolvane {

TPublicationSettings TPublicationSettings::Read(const TMemIniFile& ini) {
  // A fresh struct already holds the defaults of the rules. Each call below passes the field's
  // present value as the fallback, so no default is written a second time here.
  TPublicationSettings s;
  const char* section = kSettingsSection;
  s.AppTheme = ini.ReadString(section, "AppTheme", s.AppTheme);
  s.AppTitle = ini.ReadString(section, "AppTitle", s.AppTitle);
  s.AppPassword = ini.ReadString(section, "AppPassword", s.AppPassword);
  s.UseTrayIcon = ini.ReadBool(section, "UseTrayIcon", s.UseTrayIcon);
  s.RootDirName = ini.ReadString(section, "RootDirName", s.RootDirName);
  s.AppEscapeClose = ini.ReadBool(section, "AppEscapeClose", s.AppEscapeClose);
  s.IndexPage = ini.ReadString(section, "IndexPage", s.IndexPage);
  s.ExtractFileExts = ini.ReadString(section, "ExtractFileExts", s.ExtractFileExts);
  s.ExecuteFileExts = ini.ReadString(section, "ExecuteFileExts", s.ExecuteFileExts);
  s.AppWindowWidth = ini.ReadInteger(section, "AppWindowWidth", s.AppWindowWidth);
  s.AppWindowHeight = ini.ReadInteger(section, "AppWindowHeight", s.AppWindowHeight);
  s.HideJsErrors = ini.ReadBool(section, "HideJsErrors", s.HideJsErrors);
  s.AppWindowStyle = ini.ReadInteger(section, "AppWindowStyle", s.AppWindowStyle);
  s.AppBorderStyle = ini.ReadInteger(section, "AppBorderStyle", s.AppBorderStyle);
  s.AppWindowOrder = ini.ReadInteger(section, "AppWindowOrder", s.AppWindowOrder);
  s.AppIdentity = ini.ReadString(section, "AppIdentity", s.AppIdentity);
  s.AppSelectText = ini.ReadBool(section, "AppSelectText", s.AppSelectText);
  return s;
}

std::vector<std::pair<std::string, std::string>> TPublicationSettings::ToPairs() const {
  // Booleans become numbers, the form in which the rules also keep their defaults; a plain
  // to_string on the integers keeps a minus sign.
  const auto flag = [](bool b) { return std::string(b ? "1" : "0"); };
  return {
      {"AppTheme", AppTheme},
      {"AppTitle", AppTitle},
      {"AppPassword", AppPassword},
      {"UseTrayIcon", flag(UseTrayIcon)},
      {"RootDirName", RootDirName},
      {"AppEscapeClose", flag(AppEscapeClose)},
      {"IndexPage", IndexPage},
      {"ExtractFileExts", ExtractFileExts},
      {"ExecuteFileExts", ExecuteFileExts},
      {"AppWindowWidth", std::to_string(AppWindowWidth)},
      {"AppWindowHeight", std::to_string(AppWindowHeight)},
      {"HideJsErrors", flag(HideJsErrors)},
      {"AppWindowStyle", std::to_string(AppWindowStyle)},
      {"AppBorderStyle", std::to_string(AppBorderStyle)},
      {"AppWindowOrder", std::to_string(AppWindowOrder)},
      {"AppIdentity", AppIdentity},
      {"AppSelectText", flag(AppSelectText)},
  };
}

}  // namespace tolvane
