// Placeholder bodies; the real implementations replace these.
#include "Shared/Ui/SysUtils.h"

namespace tolvane {

void TSysUtils::RestartApplication() {}
void TSysUtils::RefreshSystemIcons() {}
// The path ends with a slash, so a file name can be appended directly: "/tmp/" + "a.wav" gives
// "/tmp/a.wav".
std::string TSysUtils::GetTemporalDir() { return "/tmp/"; }
bool TSysUtils::StopCurrentSound() { return false; }
std::string TSysUtils::GetComputerNetName() { return {}; }
std::string TSysUtils::GetUserFromWindows() { return "Unknown"; }
std::string TSysUtils::GetUserDesktopDirPath() { return "/"; }
std::string TSysUtils::GetUserDocumentsDirPath() { return "/"; }
std::string TSysUtils::GetUserAppDataDirPath() { return "/"; }
// The argument is ignored, so "/a/b" and "/" both give "/"; a loop that climbs through parents
// must stop at the root.
std::string TSysUtils::GetParentDirPath(const std::string&) { return "/"; }
void TSysUtils::RemoveUTFBoomFromFile(const std::string&) {}
bool TSysUtils::PlaySoundFromStream(std::shared_ptr<const TMemoryStream>, bool) { return false; }
// The result is signed so that -1 stays distinct from 0, the size of an empty file.
std::int64_t TSysUtils::GetSizeOfFile(const std::string&) { return -1; }
int TSysUtils::TrueFontWidth(const PangoFontDescription*, const std::string&) { return 0; }
bool TSysUtils::IsValidFilePath(const std::string&) { return false; }
bool TSysUtils::ShellOpen(const std::string&, const std::string&) { return false; }

}  // namespace tolvane
