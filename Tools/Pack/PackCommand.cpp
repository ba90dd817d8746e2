// tolvane-pack pack SITE_DIR -o OUT: packs a site folder and its settings into a publication.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

#include "BuildConfig.h"
#include "Runtime/Core/AccessPassword.h"
#include "Runtime/Core/ExeHtmlSite.h"
#include "Runtime/Core/PageTemplates.h"
#include "Runtime/Core/PublicationIcon.h"
#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Core/SettingsEntry.h"
#include "Runtime/Core/TvpUrl.h"
#include "Runtime/Core/ZstdFrames.h"
#include "Shared/Core/StrUtils.h"
#include "Shared/Core/TextRules.h"
#include "Runtime/Core/PageText.h"
#include "Tools/Pack/HtmlReferences.h"
#include "Tools/Pack/CommandArgs.h"
#include "Tools/Pack/CompactForm.h"
#include "Tools/Pack/ConfigText.h"
#include "Tools/Pack/Embed.h"
#include "Tools/Pack/PackCommands.h"
#include "Tools/Pack/PackPipeline.h"
#include "Tools/Pack/PackProgress.h"
#include "Tools/Pack/RuntimeImage.h"
#include "Tools/Pack/SearchIndexJob.h"
#include "Tools/Pack/SiteCheckJob.h"
#include "Tools/Pack/SitePlan.h"
#include "Tools/Pack/SiteWalk.h"
#include "Tools/Pack/ToolIo.h"
#include "Tools/Pack/WindowIconDrawing.h"
#include "Tools/Pack/ZipWriter.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

std::time_t FileTime(const fs::path& path) {
  std::error_code ec;
  const auto when = fs::last_write_time(path, ec);
  if (ec) return std::time(nullptr);
  return std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(when));
}

// What packing says it left out, one line per reason: a few names, then a count.
std::string LeftOutSummary(const std::vector<TLeftOut>& leftOut) {
  std::string text;
  for (const TLeftOutReason reason : {TLeftOutReason::Settings, TLeftOutReason::Hidden, TLeftOutReason::Backup,
                                      TLeftOutReason::Publication, TLeftOutReason::Excluded}) {
    std::vector<std::string> names;
    for (const TLeftOut& l : leftOut) {
      if (l.Reason == reason) names.push_back(EscapeForTerminal(l.Relative));
    }
    if (names.empty()) continue;
    text += std::string("  left out, ") + ToString(reason) + ": ";
    for (std::size_t i = 0; i < names.size() && i < 5; ++i) text += (i ? ", " : "") + names[i];
    if (names.size() > 5) text += " and " + std::to_string(names.size() - 5) + " more";
    text += "\n";
  }
  return text;
}

struct TChosenIcon {
  std::string Bytes;
  std::string Extension;
  std::string Source;  // for the summary
};

// The publication's icon: --icon, else the first <link rel=icon> of the start page that names a
// picture of the site. Without either the runtime and the desktop entry look for the site's
// favicon themselves, so nothing is stored twice.
std::optional<TChosenIcon> ChooseIcon(const TParsedArgs& parsed, const TSitePlan& plan) {
  if (const std::string* file = parsed.Get("--icon")) {
    std::string bytes = ReadWholeFile(*file);
    std::string kind = IconKind(bytes);
    if (kind != ".png" && kind != ".svg") throw std::runtime_error("--icon " + *file + " is not a PNG or SVG picture");
    return TChosenIcon{std::move(bytes), std::move(kind), *file};
  }
  const std::vector<TSiteFile>& files = plan.Collected.Files;
  const auto fileNamed = [&](const std::string& path) {
    return std::find_if(files.begin(), files.end(), [&](const TSiteFile& f) { return SameAscii(f.Name, path); });
  };
  if (plan.Settings.IndexPage.empty()) return std::nullopt;
  const std::string pageUrl = TvpPageUrl(plan.Settings.IndexPage);
  const auto page = fileNamed(RequestPath(pageUrl.substr(4)));
  if (page == files.end() || !IsPagePath(page->Name)) return std::nullopt;
  for (const std::string& href : FindHtmlReferences(ReadWholeFile(page->Path)).Icons) {
    const std::string url = ResolveReference(href, pageUrl);
    if (!url.starts_with("tvp:")) continue;
    const auto icon = fileNamed(RequestPath(url.substr(4)));
    if (icon == files.end()) continue;
    std::string bytes = ReadWholeFile(icon->Path);
    std::string kind = IconKind(bytes);
    if (!kind.empty()) return TChosenIcon{std::move(bytes), std::move(kind), icon->Name + " (the start page's icon)"};
  }
  return std::nullopt;
}

// The window's icon drawn ahead (kWindowIconEntry) when it is an SVG picture: the chosen icon,
// else the site's favicon that the runtime would find first.
std::optional<std::string> DrawnWindowIcon(const std::optional<TChosenIcon>& chosen, const TSitePlan& plan) {
  if (chosen) return chosen->Extension == ".svg" ? DrawWindowIcon(chosen->Bytes) : std::nullopt;
  const std::string prefix = plan.Settings.RootDirName.empty() ? "" : plan.Settings.RootDirName + "/";
  for (const char* extension : {".svg", ".png", ".ico"}) {
    const std::string name = prefix + "favicon" + extension;
    const auto file = std::find_if(plan.Collected.Files.begin(), plan.Collected.Files.end(),
                                   [&](const TSiteFile& f) { return SameAscii(f.Name, name); });
    if (file == plan.Collected.Files.end()) continue;
    const std::string bytes = ReadWholeFile(file->Path);
    const std::string kind = IconKind(bytes);
    if (kind.empty()) continue;
    return kind == ".svg" ? DrawWindowIcon(bytes) : std::nullopt;
  }
  return std::nullopt;
}

// The settings a protected publication shows before its password: what the prompt and the
// window need, and the key check.
// The dictionary of pack --compact, trained on the site's texts. Benchmarks try other
// dictionary sizes (KiB), levels and samples (MiB) (bench/compact_size.sh); authors keep the
// measured defaults.
std::shared_ptr<const TCompactForm> TrainCompactForm(const std::vector<TSiteFile>& files) {
  TCompactSettings settings;
  if (const char* kib = std::getenv("TOLVANE_COMPACT_DICTIONARY"))
    settings.DictionarySize = std::clamp<std::size_t>(std::strtoul(kib, nullptr, 10), 1, 16384) << 10;
  if (const char* level = std::getenv("TOLVANE_COMPACT_LEVEL")) settings.Level = std::atoi(level);
  if (const char* mib = std::getenv("TOLVANE_COMPACT_SAMPLE"))
    settings.SampleBudget = std::clamp<std::size_t>(std::strtoul(mib, nullptr, 10), 1, 1024) << 20;
  std::vector<TCompactForm::TText> texts;
  for (const TSiteFile& f : files)
    if (IsCompactText(f.Name)) texts.push_back({f.Path, f.Size});
  return TCompactForm::Train(texts, settings);
}

std::string ClearSettingsOfProtected(const TPublicationSettings& s, const std::string& keyCheck) {
  std::string text;
  const std::pair<const char*, std::string> kept[] = {
      {"AppTheme", s.AppTheme},
      {"AppTitle", s.AppTitle},
      {"AppPassword", keyCheck},
      {"AppWindowWidth", std::to_string(s.AppWindowWidth)},
      {"AppWindowHeight", std::to_string(s.AppWindowHeight)},
      {"AppWindowStyle", std::to_string(s.AppWindowStyle)},
      {"AppBorderStyle", std::to_string(s.AppBorderStyle)},
      {"AppWindowOrder", std::to_string(s.AppWindowOrder)},
      {"AppIdentity", s.AppIdentity},  // the readers' data folder is chosen before the password
  };
  for (const auto& [key, value] : kept) text = SetConfigValue(text, key, value);
  return text;
}

}  // namespace

int CmdPack(const TCommandArgs& args) {
  std::set<std::string> valued = kSiteOptions, flags = kSiteFlags;
  valued.insert({"-o", "--output", "--runtime"});
  flags.insert({"--strict", "--force", "--protect", "--no-search", "--compact"});
  const TParsedArgs parsed = ParseArgs(args, valued, flags, kSiteRepeatable);
  ExpectPositionals(parsed, 1, "one site folder");
  const std::string* out = parsed.Get("-o") ? parsed.Get("-o") : parsed.Get("--output");
  if (!out || out->empty()) throw TUsageError("name the program to write with -o OUT");
  if (parsed.Has("-o") && parsed.Has("--output")) throw TUsageError("-o given twice");
  const bool strict = parsed.Has("--strict");

  // Replacing a file that is not a publication (a page, a document) would lose it.
  std::error_code outError;
  const bool outExists = fs::exists(*out, outError);
  if (outExists && !fs::is_directory(*out, outError) && !parsed.Has("--force") && !CarriesPublication(*out)) {
    throw std::runtime_error(*out + " exists and is not a publication; --force replaces it");
  }
  const std::string runtime = ReadRuntime(parsed.Get("--runtime"));
  TSitePlan plan = PlanSite(parsed, outExists ? std::vector<fs::path>{*out} : std::vector<fs::path>{});
  const std::vector<TSiteFile>& files = plan.Collected.Files;
  const std::vector<std::string>& warnings = plan.Warnings;

  for (const std::string& warning : warnings) {
    PackNotice((strict ? "error: " : "warning: ") + warning);
  }
  if (strict && !warnings.empty()) {
    std::fprintf(stderr, "%s: nothing written (--strict)\n", kPackProgram);
    return 1;
  }

  // Readers' page data is kept per identity: a site without one gets a new one, which the
  // author has to keep for the next edition to find its readers' data.
  std::string newIdentity;
  if (plan.Settings.AppIdentity.empty()) {
    newIdentity = TStrUtils::GetGUID();
    plan.Config = SetConfigValue(DropConfigKey(plan.Config, "AppIdentity"), "AppIdentity", newIdentity);
    plan.Settings.AppIdentity = newIdentity;
  }

  // The access password is never stored in the clear: only its hash goes in (a value that
  // already is a hash stays). Every line of the key goes, not only the one the runtime reads.
  const TAccessPassword::TKind passwordKind = TAccessPassword(plan.Settings.AppPassword).Kind();
  const bool protect = parsed.Has("--protect");
  TContentKey contentKey;
  std::string protectedConfig;
  if (protect) {
    if (passwordKind == TAccessPassword::TKind::None)
      throw TUsageError("--protect needs the password: --set AppPassword=... (or AppPassword in the --config file)");
    if (passwordKind != TAccessPassword::TKind::Clear)
      throw std::runtime_error("--protect needs the password itself in AppPassword, not a hash of it");
    // The key check replaces the password; the complete settings are sealed with the content,
    // and the clear settings keep only what the prompt and the window need before it.
    TAccessPassword::TNewKey made = TAccessPassword::NewKey(plan.Settings.AppPassword);
    contentKey = made.Key;
    protectedConfig = SetConfigValue(DropConfigKey(plan.Config, "AppPassword"), "AppPassword", made.Setting);
    plan.Config = ClearSettingsOfProtected(plan.Settings, made.Setting);
  } else if (passwordKind == TAccessPassword::TKind::KeyCheck) {
    throw std::runtime_error("AppPassword holds the key check of a protected publication; give the password itself (with --protect)");
  } else if (passwordKind == TAccessPassword::TKind::Clear) {
    plan.Config = SetConfigValue(DropConfigKey(plan.Config, "AppPassword"), "AppPassword",
                                 TAccessPassword::Hash(plan.Settings.AppPassword));
  }

  // The search index is made from the same files while they are packed, and goes in after them;
  // the closing check reads the site meanwhile too, each on threads of its own from here on (the
  // plan stays as it is now), and both stop early when packing fails; the pages the index
  // reads and parses are checked from that same parse.
  const bool searching = !parsed.Has("--no-search");
  TCheckPageFeed pagesRead, filesPacked;
  TSearchIndexJob searchIndex(files, plan.Settings.RootDirName, searching, searching ? &pagesRead : nullptr);
  // The pages the packing reads in pieces come through no feed; with the index, the check waits
  // for its parse of them as before.
  TSiteCheckJob check(plan, searching ? std::vector{&filesPacked, &pagesRead} : std::vector{&filesPacked},
                      searching ? UINT64_MAX : TPackOptions{}.PieceSize);

  // Site files first and the settings last, streamed into the program file as they are
  // written, so memory stays bounded whatever the files' sizes.
  const std::optional<TChosenIcon> icon = ChooseIcon(parsed, plan);
  std::vector<TPackEntry> entries;
  entries.reserve(files.size() + 2);
  std::vector<std::uint64_t> sizes;  // of the files, as the walk saw them
  sizes.reserve(files.size());
  for (const TSiteFile& f : files) {
    entries.push_back({f.Name, f.Path, {}, f.MTime});
    sizes.push_back(f.Size);
  }
  if (icon) entries.push_back({kIconEntryStem + icon->Extension, {}, icon->Bytes, std::time(nullptr)});
  if (std::optional<std::string> drawn = DrawnWindowIcon(icon, plan)) {
    entries.push_back({kWindowIconEntry, {}, std::move(*drawn), std::time(nullptr)});
  }
  const std::time_t configTime = plan.ConfigPath.empty() ? std::time(nullptr) : FileTime(plan.ConfigPath);
  if (protect) entries.push_back({kProtectedSettingsEntry, {}, EncodeConfigText(protectedConfig), configTime});
  const std::shared_ptr<const TCompactForm> compact = parsed.Has("--compact") ? TrainCompactForm(files) : nullptr;
  if (compact && !compact->Dictionary().empty())
    entries.push_back({kCompactDictionaryEntry, {}, compact->Dictionary(), std::time(nullptr)});

  std::unique_ptr<TProgramFile> program;
  try {
    program = std::make_unique<TProgramFile>(*out, AsBytes(runtime));
  } catch (const std::runtime_error& e) {
    if (std::string(e.what()).rfind("cannot write", 0) == 0) throw;
    throw std::runtime_error(std::string("cannot use the runtime: ") + e.what());
  }
  TZipWriter writer(build::kArchivePassword, *program);
  {
    TPackProgress progress(files.size(), plan.Collected.TotalBytes);
    std::size_t filesDone = 0;
    const auto step = [&](std::size_t done) { filesDone = std::min(done, files.size()); };
    TPackOptions options;
    // The bytes move inside a big file too, piece by piece.
    options.BytesWritten = [&](std::uint64_t bytes) {
      progress.Step(filesDone, std::min<std::uint64_t>(bytes, plan.Collected.TotalBytes));
    };
    options.Sizes = &sizes;
    // The check takes the pages and style sheets the workers have just read (it knows which
    // files are those), so that no file is read twice.
    options.WholeRead = [&](std::size_t i, std::string_view bytes) {
      if (i >= files.size()) return;  // the icons and settings after the site's files
      filesPacked.Page({static_cast<int>(i), files[i].Name}, bytes, bytes.empty() ? TExtractResult::Empty : TExtractResult::Ok,
                       [&](TPageEvents* also) {
                         if (also) ParseHtmlEvents(bytes, *also);
                         return TPageText{};
                       });
    };
    options.Compact = compact;
    // Benchmarks compare levels (bench/pack_speed.sh); authors keep the measured default.
    if (const char* level = std::getenv("TOLVANE_PACK_LEVEL")) options.Level = std::clamp(std::atoi(level), 1, 12);
    if (protect) {
      // Every entry but the clear settings is sealed; a long compressed file waits for its
      // stream's size beside the program being written.
      options.SealKey = &contentKey;
      options.SpillFolder = fs::absolute(*out).parent_path();
    }
    PackEntries(writer, entries, options, step);
    filesPacked.Done();
    progress.Finish();
    if (const std::vector<TPackEntry> index = searchIndex.Entries(); !index.empty()) {
      // Their sizes are their bytes', not ones the walk saw.
      options.Sizes = nullptr;
      options.BytesWritten = nullptr;
      options.WholeRead = nullptr;
      PackEntries(writer, index, options, nullptr);
    }
  }
  writer.Add(kSettingsEntry, EncodeConfigText(plan.Config), configTime);
  writer.Finish();
  program->Commit();
  const char* form = protect ? (compact ? " (protected, compact)" : " (protected)") : (compact ? " (compact)" : "");
  std::printf("%s: %zu files%s, %s, archive %s\n%s%s%s%s", out->c_str(), files.size(), form,
              FormatBytes(plan.Collected.TotalBytes).c_str(),
              FormatBytes(program->ArchiveSize()).c_str(),
              icon ? ("  icon: " + EscapeForTerminal(icon->Source) + "\n").c_str() : "",
              searchIndex.Summary().c_str(), LeftOutSummary(plan.Collected.LeftOut).c_str(),
              newIdentity.empty() ? ""
                                  : ("  note: new identity AppIdentity=" + newIdentity +
                                     "; add this line to the settings so that the next edition keeps its readers' data\n")
                                        .c_str());
  // What a reader would hit, counted: the list is check's to give.
  const TCheckReport report = check.Report();
  const auto broken = std::count_if(report.Findings.begin(), report.Findings.end(), [](const TCheckFinding& f) { return f.Broken; });
  const std::string checkCommand = "tolvane-pack check " + EscapeForTerminal(plan.Site.string());
  std::printf("%s\n", broken == 0 ? ("no broken references (" + checkCommand + " tells what was checked)").c_str()
                                  : (std::to_string(broken) + (broken == 1 ? " broken reference" : " broken references") +
                                     ": " + checkCommand + " lists " + (broken == 1 ? "it" : "them"))
                                        .c_str());
  // The program is in place and every thread has finished: the site's tables and the check's
  // go with the process instead of being freed one by one, which took a tenth of a second of
  // the pack's wall time on a large site. Under the address sanitizer pack returns as usual,
  // so that its leak check still looks at them.
#if !defined(__SANITIZE_ADDRESS__)
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(0);
#endif
  return 0;
}

}  // namespace tolvane
