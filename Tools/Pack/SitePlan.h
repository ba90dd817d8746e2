// A site folder as the packer reads it before writing anything: the files that go in, the
// settings text as the runtime will read it, and what is worth a warning. Shared by pack and
// check, so that check sees exactly what pack would write.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Runtime/Core/Settings.h"
#include "Tools/Pack/CommandArgs.h"
#include "Tools/Pack/SiteWalk.h"

namespace tolvane {

// The options of pack that shape the site and its settings.
inline const std::set<std::string> kSiteOptions = {"--root", "--index", "--config", "--set", "--exclude", "--icon"};
inline const std::set<std::string> kSiteFlags = {"--include-hidden", "--allow-outside-links"};
inline const std::set<std::string> kSiteRepeatable = {"--set", "--exclude"};

// The settings file a site folder may carry beside its pages (tolvane-pack init writes one);
// used when no --config is given, and never packed as a page.
inline constexpr char kSiteSettingsFile[] = "tv-config.ini";

struct TSitePlan {
  std::filesystem::path Site;
  std::string Root;
  TSite Collected;
  std::filesystem::path ConfigPath;      // empty when the settings come from options only
  std::string Config;                    // the settings text, UTF-8
  std::vector<std::string> ConfigLines;  // as the runtime's store reads them
  TPublicationSettings Settings;
  std::vector<std::string> Warnings;
};

// Reads the site folder parsed.Positional[0] with the site options; skip lists files never to
// pack (the output). Throws std::runtime_error or TUsageError for what cannot be packed.
TSitePlan PlanSite(const TParsedArgs& parsed, const std::vector<std::filesystem::path>& skip);

// The root folder of the site parsed.Positional[0]: --root, else the site folder's own name.
// Throws TUsageError for a name that cannot be one folder.
std::string RootFolderName(const TParsedArgs& parsed);

// True when index names a file of the plan by the rules of a tvp request.
bool NamesSiteFile(const std::vector<TSiteFile>& files, const std::string& index);

}  // namespace tolvane
