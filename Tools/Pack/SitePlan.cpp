#include "Tools/Pack/SitePlan.h"
#include "Tools/Pack/PackCommands.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Core/SettingsRules.h"
#include "Runtime/Core/TvpUrl.h"
#include "Shared/Core/TextRules.h"
#include "Shared/Core/Utf.h"
#include "Tools/Pack/ConfigText.h"

namespace tolvane {

std::pair<std::string, std::string> SplitSetting(const std::string& text) {
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) throw TUsageError("--set needs KEY=VALUE, not \"" + text + "\"");
  std::string key = text.substr(0, eq);
  std::string value = text.substr(eq + 1);
  // The runtime trims keys, so blanks at either end would be lost; a leading "[" or ";" makes
  // the line a section header or a comment.
  if (key.empty() || key.front() == '[' || key.front() == ';' || TrimBlanks(key) != key) {
    throw TUsageError("--set: \"" + key + "\" is not a settings key");
  }
  if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    throw TUsageError("--set: the value of " + key + " must be one line");
  }
  return {std::move(key), std::move(value)};
}

namespace {

namespace fs = std::filesystem;

// "--index index.html" is relative to the site folder; "--index site/index.html" names the
// archive entry. The first that names a packed file wins.
std::string IndexFromOption(const std::vector<TSiteFile>& files, const std::string& root, const std::string& index) {
  if (NamesSiteFile(files, index)) return index;
  std::string relative = index;
  while (relative.starts_with("./")) relative.erase(0, 2);
  if (NamesSiteFile(files, root + "/" + relative)) return root + "/" + relative;
  throw std::runtime_error("the index page \"" + index +
                           "\" is not in the site (name it below the site folder, as in "
                           "\"index.html\", or with the root folder, as in \"" +
                           root + "/index.html\")");
}

}  // namespace

// The archive entry the runtime opens for IndexPage, by the rules of a tvp request: the page as
// written, or as the request resolves (escapes decoded, query and fragment cut).
bool NamesSiteFile(const std::vector<TSiteFile>& files, const std::string& index) {
  const std::string page(PagePath(index));
  const std::string requested = RequestPath("//" + index);
  return std::any_of(files.begin(), files.end(), [&](const TSiteFile& f) {
    return SameAscii(f.Name, page) || SameAscii(f.Name, requested);
  });
}

std::string RootFolderName(const TParsedArgs& parsed) {
  // The site folder's own name unless given; "site/" and "." name it too.
  std::string root;
  if (const std::string* r = parsed.Get("--root")) {
    root = *r;
  } else {
    std::error_code ec;
    root = fs::weakly_canonical(fs::absolute(parsed.Positional[0]), ec).filename().string();
  }
  if (root.empty() || root == "." || root == ".." || root.find_first_of("/\\") != std::string::npos ||
      !utf::IsValidUtf8(root)) {
    throw TUsageError("the root folder name \"" + root + "\" must be one folder name (use --root NAME)");
  }
  return root;
}

TSitePlan PlanSite(const TParsedArgs& parsed, const std::vector<fs::path>& skip) {
  TSitePlan plan;
  const fs::path site = parsed.Positional[0];
  plan.Site = site;
  std::error_code ec;
  if (!fs::exists(site, ec)) throw std::runtime_error("the site folder " + site.string() + " does not exist");
  if (!fs::is_directory(site, ec)) throw std::runtime_error(site.string() + " is not a folder");

  const std::string root = RootFolderName(parsed);

  // The settings: --config, else the site folder's own settings file.
  std::string config;
  fs::path configPath;
  if (const std::string* c = parsed.Get("--config")) {
    configPath = *c;
  } else if (fs::is_regular_file(site / kSiteSettingsFile, ec)) {
    configPath = site / kSiteSettingsFile;
  }
  if (!configPath.empty()) config = DecodeConfigText(ReadWholeFile(configPath));

  TSiteWalkOptions walk;
  walk.Excludes = parsed.All("--exclude");
  walk.IncludeHidden = parsed.Has("--include-hidden");
  walk.AllowOutsideLinks = parsed.Has("--allow-outside-links");
  walk.Skip = skip;
  // The site's settings file stays out even beside another --config: it may hold the password.
  if (!configPath.empty()) walk.SettingsFiles.push_back(configPath);
  if (fs::is_regular_file(site / kSiteSettingsFile, ec)) walk.SettingsFiles.push_back(site / kSiteSettingsFile);
  TSite collected = CollectSite(site, root, walk);
  const std::vector<TSiteFile>& files = collected.Files;

  std::vector<std::string> warnings;
  if (files.empty()) warnings.push_back(site.string() + " holds no files");

  // The settings: the author's text, then the root folder when the text does not name one
  // (templates and script paths need it), then --index, then every --set in order.
  if (!HasConfigValue(config, "RootDirName")) config = SetConfigValue(config, "RootDirName", root);
  if (const std::string* index = parsed.Get("--index")) {
    config = SetConfigValue(config, "IndexPage", IndexFromOption(files, root, *index));
  }
  for (const std::string& setting : parsed.All("--set")) {
    const auto [key, value] = SplitSetting(setting);
    config = SetConfigValue(config, key, value);
  }
  // Read the result back as the runtime will, to find what would not work.
  TMemIniFile ini;
  const std::vector<std::string> lines = TMemIniFile::LinesFromBytes(EncodeConfigText(config));
  ini.SetStrings(lines);
  TPublicationSettings settings = TPublicationSettings::Read(ini);
  if (!settings.IndexPage.empty() && !NamesSiteFile(files, settings.IndexPage)) {
    throw std::runtime_error("the settings' IndexPage \"" + settings.IndexPage + "\" names no file of the site (names start with the root folder, as in \"" +
                             root + "/index.html\")");
  }
  // An IndexPage written empty is the author's choice; only an absent one gets the default.
  if (!HasConfigValue(config, "IndexPage")) {
    for (const char* page : {"index.html", "index.htm"}) {
      if (NamesSiteFile(files, root + "/" + page)) {
        config = SetConfigValue(config, "IndexPage", root + "/" + page);
        settings.IndexPage = root + "/" + page;
        break;
      }
    }
  }
  if (settings.IndexPage.empty()) {
    warnings.push_back("no start page: no IndexPage is set and the site has no index.html, so the publication will open a blank page (use --index PAGE)");
  }
  for (const TSettingsFinding& finding : CheckSettingsLines(lines)) warnings.push_back(finding.Message);
  if (settings.RootDirName != root) {
    warnings.push_back("the settings name the root folder \"" + settings.RootDirName + "\" but the site files are under \"" + root + "\"");
  }
  if (!IsPlainTvpHost(root)) {
    warnings.push_back("the root folder \"" + root + "\" cannot stand as it is in a URL: absolute links must write it as \"" +
                       TvpUrl(root) + "/...\" (relative links work as they are)");
  }
  plan.Root = root;
  plan.Config = std::move(config);
  plan.ConfigLines = lines;
  plan.Settings = std::move(settings);
  plan.ConfigPath = configPath;
  plan.Collected = std::move(collected);
  plan.Warnings = std::move(warnings);
  return plan;
}

}  // namespace tolvane
