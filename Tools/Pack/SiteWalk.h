// The files of a site folder that go into a publication, and those left out on purpose.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvane {

struct TSiteFile {
  std::filesystem::path Path;
  std::string Name;  // archive name, root folder included
  std::uintmax_t Size = 0;
  std::time_t MTime = 0;
  bool Link = false;  // the folder's listing names a symbolic link
};

// Why a file or folder of the site stays out of the publication.
enum class TLeftOutReason {
  Hidden,       // a dot file or folder (.git, .DS_Store)
  Backup,       // an editor's backup or swap file (*~, *.swp, #*#)
  Publication,  // a file that carries a publication (an earlier build lying in the site)
  Excluded,     // matched an --exclude pattern
  Settings,     // the settings file the packer reads (tv-config.ini)
};

struct TLeftOut {
  std::string Relative;  // below the site folder, "/" between folders; a folder ends in "/"
  TLeftOutReason Reason;
};

struct TSiteWalkOptions {
  std::vector<std::string> Excludes;  // shell patterns: with a "/" against the path below the site, else the name
  bool IncludeHidden = false;
  bool AllowOutsideLinks = false;                    // pack files that a symbolic link leads to outside the site
  std::vector<std::filesystem::path> Skip;           // files never packed nor reported (the output)
  std::vector<std::filesystem::path> SettingsFiles;  // left out and reported as the settings
};

struct TSite {
  std::vector<TSiteFile> Files;  // in a stable order: byte order of the archive names
  std::vector<TLeftOut> LeftOut;
  std::uintmax_t TotalBytes = 0;
};

// Every regular file under site, named root + "/" + its path below site, apart from those the
// options leave out. Each file is looked at once (one stat); whether it carries a publication
// is read on several threads at once after the walk. Links to folders and special files are skipped with a line on standard
// error. Throws std::runtime_error naming every symbolic link that leads out of the site
// (unless options.AllowOutsideLinks), and for a file name that is not UTF-8.
TSite CollectSite(const std::filesystem::path& site, const std::string& root, const TSiteWalkOptions& options);

// True when the file ends with the payload trailer of a publication (the runtime included).
bool CarriesPublication(const std::filesystem::path& file);

// "hidden", "editor backup", ...: for the summary.
const char* ToString(TLeftOutReason reason);

}  // namespace tolvane
