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

}  // namespace

int CmdPack(const TCommandArgs& args) {
  const TParsedArgs parsed = ParseArgs(
      args, {"-o", "--output", "--root", "--index", "--config", "--set", "--runtime"}, {}, {"--set"});
  ExpectPositionals(parsed, 1, "one site folder");
  const std::string* out = parsed.Get("-o") ? parsed.Get("-o") : parsed.Get("--output");
  if (!out || out->empty()) throw TUsageError("name the program to write with -o OUT");
  if (parsed.Has("-o") && parsed.Has("--output")) throw TUsageError("-o given twice");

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

  const std::string runtime = ReadRuntime(parsed.Get("--runtime"));

  std::string config;
  if (const std::string* c = parsed.Get("--config")) config = DecodeConfigText(ReadWholeFile(*c));

  std::uintmax_t totalBytes = 0;
  std::error_code outError;
  const fs::path outPath = fs::exists(*out, outError) ? fs::path(*out) : fs::path();
  const std::vector<TSiteFile> files = CollectSite(site, root, outPath, totalBytes);
  if (files.empty()) std::fprintf(stderr, "%s: warning: %s holds no files\n", kPackProgram, site.c_str());

  // The settings: the author's text, then the root folder when the text does not name one
  // (templates and script paths need it), then --index, then every --set in order.
  if (!HasConfigValue(config, "RootDirName")) config = SetConfigValue(config, "RootDirName", root);
  if (const std::string* index = parsed.Get("--index")) {
    // The runtime opens "tvp://" + IndexPage; accept the page as written or as that request
    // resolves (escapes decoded, query and fragment cut).
    const std::string page(PagePath(*index));
    const std::string requested = RequestPath("//" + *index);
    const bool found = std::any_of(files.begin(), files.end(), [&](const TSiteFile& f) {
      return SameAscii(f.Name, page) || SameAscii(f.Name, requested);
    });
    if (!found) {
      throw std::runtime_error("the index page \"" + page + "\" is not in the site (names start with the root folder, as in \"" +
                               root + "/index.html\")");
    }
    config = SetConfigValue(config, "IndexPage", *index);
  }
  for (const std::string& setting : parsed.All("--set")) {
    const auto [key, value] = SplitSetting(setting);
    config = SetConfigValue(config, key, value);
  }
  // Read the result back as the runtime will, to warn about what would not work.
  TMemIniFile ini;
  ini.SetStrings(TMemIniFile::LinesFromBytes(EncodeConfigText(config)));
  const TPublicationSettings settings = TPublicationSettings::Read(ini);
  if (settings.IndexPage.empty()) {
    std::fprintf(stderr, "%s: warning: no IndexPage is set; the publication will open a blank page (use --index PAGE)\n",
                 kPackProgram);
  }
  if (settings.RootDirName != root) {
    std::fprintf(stderr, "%s: warning: the settings name the root folder \"%s\" but the site files are under \"%s\"\n",
                 kPackProgram, settings.RootDirName.c_str(), root.c_str());
  }
  if (!IsPlainTvpHost(root)) {
    std::fprintf(stderr, "%s: warning: the root folder \"%s\" cannot stand as it is in a URL: absolute links must write it as \"%s/...\" (relative links work as they are)\n",
                 kPackProgram, root.c_str(), TvpUrl(root).c_str());
  }

  TZipWriter writer(build::kArchivePassword);
  TPackProgress progress(files.size(), totalBytes);
  for (std::size_t i = 0; i < files.size(); ++i) {
    writer.Add(files[i].Name, ReadWholeFile(files[i].Path), FileTime(files[i].Path));
    progress.Step(i + 1);
  }
  const std::time_t configTime = parsed.Get("--config") ? FileTime(*parsed.Get("--config")) : std::time(nullptr);
  writer.Add(kConfigEntry, EncodeConfigText(config), configTime);
  const std::string archive = writer.Finish();
  WriteProgram(*out, runtime, archive);
  std::printf("%s: %zu files, archive %s\n", out->c_str(), files.size(),
              TStrUtils::FormatByteSize(static_cast<std::int64_t>(archive.size())).c_str());
  return 0;
}

}  // namespace tolvane
