// tolvane-pack pack SITE_DIR -o OUT: packs a site folder and its settings into a publication.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "BuildConfig.h"
#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Core/Settings.h"
#include "Runtime/Core/SettingsRules.h"
#include "Runtime/Core/TvpUrl.h"
#include "Shared/Core/StrUtils.h"
#include "Shared/Core/TextRules.h"
#include "Shared/Core/Utf.h"
#include "Tools/Pack/CommandArgs.h"
#include "Tools/Pack/ConfigText.h"
#include "Tools/Pack/PackCommands.h"
#include "Tools/Pack/PackProgress.h"
#include "Tools/Pack/RuntimeImage.h"
#include "Tools/Pack/SiteWalk.h"
#include "Tools/Pack/ZipWriter.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

constexpr char kConfigEntry[] = "tv-config";

// "KEY=VALUE" of --set; rejects what would break the settings text's lines.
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

std::time_t FileTime(const fs::path& path) {
  std::error_code ec;
  const auto when = fs::last_write_time(path, ec);
  if (ec) return std::time(nullptr);
  return std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(when));
}

// The settings file a site folder may carry beside its pages (tolvane-pack init writes one);
// used when no --config is given, and never packed as a page.
constexpr char kSiteSettingsFile[] = "tv-config.ini";

// The archive entry the runtime opens for IndexPage, by the rules of a tvp request: the page as
// written, or as the request resolves (escapes decoded, query and fragment cut).
bool NamesEntry(const std::vector<TSiteFile>& files, const std::string& index) {
  const std::string page(PagePath(index));
  const std::string requested = RequestPath("//" + index);
  return std::any_of(files.begin(), files.end(), [&](const TSiteFile& f) {
    return SameAscii(f.Name, page) || SameAscii(f.Name, requested);
  });
}

// "--index index.html" is relative to the site folder; "--index site/index.html" names the
// archive entry. The first that names a packed file wins.
std::string IndexFromOption(const std::vector<TSiteFile>& files, const std::string& root, const std::string& index) {
  if (NamesEntry(files, index)) return index;
  std::string relative = index;
  while (relative.starts_with("./")) relative.erase(0, 2);
  if (NamesEntry(files, root + "/" + relative)) return root + "/" + relative;
  throw std::runtime_error("the index page \"" + index + "\" is not in the site (name it below the site folder, as in "
                           "\"index.html\", or with the root folder, as in \"" + root + "/index.html\")");
}

// What packing says it left out, one line per reason: a few names, then a count.
std::string LeftOutSummary(const std::vector<TLeftOut>& leftOut) {
  std::string text;
  for (const TLeftOutReason reason : {TLeftOutReason::Settings, TLeftOutReason::Hidden, TLeftOutReason::Backup,
                                      TLeftOutReason::Publication, TLeftOutReason::Excluded}) {
    std::vector<std::string> names;
    for (const TLeftOut& l : leftOut) {
      if (l.Reason == reason) names.push_back(l.Relative);
    }
    if (names.empty()) continue;
    text += std::string("  left out, ") + ToString(reason) + ": ";
    for (std::size_t i = 0; i < names.size() && i < 5; ++i) text += (i ? ", " : "") + names[i];
    if (names.size() > 5) text += " and " + std::to_string(names.size() - 5) + " more";
    text += "\n";
  }
  return text;
}

}  // namespace

int CmdPack(const TCommandArgs& args) {
  const TParsedArgs parsed = ParseArgs(
      args, {"-o", "--output", "--root", "--index", "--config", "--set", "--runtime", "--exclude", "--icon"},
      {"--strict", "--force", "--include-hidden", "--allow-outside-links"}, {"--set", "--exclude"});
  ExpectPositionals(parsed, 1, "one site folder");
  const std::string* out = parsed.Get("-o") ? parsed.Get("-o") : parsed.Get("--output");
  if (!out || out->empty()) throw TUsageError("name the program to write with -o OUT");
  if (parsed.Has("-o") && parsed.Has("--output")) throw TUsageError("-o given twice");
  const bool strict = parsed.Has("--strict");

  const fs::path site = parsed.Positional[0];
  std::error_code ec;
  if (!fs::exists(site, ec)) throw std::runtime_error("the site folder " + site.string() + " does not exist");
  if (!fs::is_directory(site, ec)) throw std::runtime_error(site.string() + " is not a folder");

  // The root folder is the site folder's own name unless given; "site/" and "." name it too.
  std::string root;
  if (const std::string* r = parsed.Get("--root")) {
    root = *r;
  } else {
    root = fs::weakly_canonical(fs::absolute(site), ec).filename().string();
  }
  if (root.empty() || root == "." || root == ".." || root.find_first_of("/\\") != std::string::npos ||
      !utf::IsValidUtf8(root)) {
    throw TUsageError("the root folder name \"" + root + "\" must be one folder name (use --root NAME)");
  }

  // Replacing a file that is not a publication (a page, a document) would lose it.
  std::error_code outError;
  const bool outExists = fs::exists(*out, outError);
  if (outExists && !fs::is_directory(*out, outError) && !parsed.Has("--force") && !CarriesPublication(*out)) {
    throw std::runtime_error(*out + " exists and is not a publication; --force replaces it");
  }

  const std::string runtime = ReadRuntime(parsed.Get("--runtime"));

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
  if (outExists) walk.Skip.push_back(*out);
  // The site's settings file stays out even beside another --config: it may hold the password.
  if (!configPath.empty()) walk.SettingsFiles.push_back(configPath);
  if (fs::is_regular_file(site / kSiteSettingsFile, ec)) walk.SettingsFiles.push_back(site / kSiteSettingsFile);
  const TSite collected = CollectSite(site, root, walk);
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
  if (!settings.IndexPage.empty() && !NamesEntry(files, settings.IndexPage)) {
    throw std::runtime_error("the settings' IndexPage \"" + settings.IndexPage + "\" names no file of the site (names start with the root folder, as in \"" +
                             root + "/index.html\")");
  }
  // An IndexPage written empty is the author's choice; only an absent one gets the default.
  if (!HasConfigValue(config, "IndexPage")) {
    for (const char* page : {"index.html", "index.htm"}) {
      if (NamesEntry(files, root + "/" + page)) {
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
  for (const std::string& warning : warnings) {
    std::fprintf(stderr, "%s: %s: %s\n", kPackProgram, strict ? "error" : "warning", warning.c_str());
  }
  if (strict && !warnings.empty()) {
    std::fprintf(stderr, "%s: nothing written (--strict)\n", kPackProgram);
    return 1;
  }

  TZipWriter writer(build::kArchivePassword);
  TPackProgress progress(files.size(), collected.TotalBytes);
  std::uintmax_t bytesDone = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    writer.Add(files[i].Name, ReadWholeFile(files[i].Path), FileTime(files[i].Path));
    bytesDone += files[i].Size;
    progress.Step(i + 1, bytesDone);
  }
  const std::time_t configTime = configPath.empty() ? std::time(nullptr) : FileTime(configPath);
  writer.Add(kConfigEntry, EncodeConfigText(config), configTime);
  const std::string archive = writer.Finish();
  WriteProgram(*out, runtime, archive);
  progress.Finish();
  std::printf("%s: %zu files, %s, archive %s\n%s", out->c_str(), files.size(), FormatBytes(collected.TotalBytes).c_str(),
              FormatBytes(archive.size()).c_str(), LeftOutSummary(collected.LeftOut).c_str());
  return 0;
}

}  // namespace tolvane
