// tolvane-pack check SITE_DIR | PUB: what a reader will hit (broken links and sources,
// templates naming no page, names no URL reaches), by the runtime's own rules. A protected
// publication without its password has only its clear settings checked (exit status 2).
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "BuildConfig.h"
#include "Runtime/Core/Settings.h"
#include "Runtime/Core/SettingsEntry.h"
#include "Runtime/Core/SettingsRules.h"
#include "Shared/Core/MemoryStream.h"
#include "Tools/Pack/CommandArgs.h"
#include "Tools/Pack/ConfigText.h"
#include "Tools/Pack/PackCommands.h"
#include "Tools/Pack/SiteCheck.h"
#include "Tools/Pack/SiteFolderCheck.h"
#include "Tools/Pack/SitePlan.h"
#include "Tools/Pack/Unlock.h"
#include "Tools/Pack/ZipWriter.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

void Print(const TCheckReport& report, bool json) {
  std::string text;
  if (json) {
    for (const TCheckFinding& f : report.Findings) text += ToJson(f) + "\n";
    WriteStdout(text);
    return;
  }
  // Pages, links and messages come from the site or archive checked: one line each, and
  // nothing in them reaches the terminal as a control sequence.
  const auto at = [](const TCheckFinding& f) {
    return EscapeForTerminal(f.Page) + (f.Line > 0 ? ":" + std::to_string(f.Line) : "");
  };
  const auto line = [&](const TCheckFinding& f) {
    return (f.Page.empty() ? "" : at(f) + ": ") + f.Kind + ": " + EscapeForTerminal(f.Message) + "\n";
  };
  int broken = 0, saved = 0, run = 0, external = 0;
  for (const TCheckFinding& f : report.Findings) {
    if (f.Broken) {
      ++broken;
      text += line(f);
    }
  }
  for (const TCheckFinding& f : report.Findings) {
    if (f.Kind != "saved" && f.Kind != "run" && f.Kind != "settings" && f.Kind != "case") continue;
    if (f.Kind == "saved") ++saved;
    if (f.Kind == "run") ++run;
    text += line(f);
  }
  std::string externals;
  for (const TCheckFinding& f : report.Findings) {
    if (f.Kind != "external") continue;
    ++external;
    externals += "  " + EscapeForTerminal(f.Target) + " (" + at(f) + ")\n";
  }
  if (!externals.empty()) text += "external links, not checked:\n" + externals;
  text += "checked " + std::to_string(report.Pages) + " pages and " + std::to_string(report.StyleSheets) +
          " style sheets, " + std::to_string(report.References) + " references: " + std::to_string(broken) +
          " broken, " + std::to_string(saved) + " saved, " + std::to_string(run) + " run, " + std::to_string(external) +
          " external\n";
  WriteStdout(text);
}

}  // namespace

int CmdCheck(const TCommandArgs& args) {
  std::set<std::string> flags = kSiteFlags;
  flags.insert("--json");
  std::set<std::string> valued = kSiteOptions;
  valued.insert({"--password", "--max-size"});
  const TParsedArgs parsed = ParseArgs(args, valued, flags, kSiteRepeatable);
  TCheckOptions options;
  if (const std::string* max = parsed.Get("--max-size")) options.MaxPageBytes = ParseByteSize(*max, "--max-size");
  ExpectPositionals(parsed, 1, "a site folder or a publication");
  const std::string& target = parsed.Positional[0];
  const bool json = parsed.Has("--json");
  std::error_code ec;
  TCheckReport report;
  bool contentChecked = true;
  if (fs::is_directory(target, ec)) {
    if (parsed.Has("--password")) throw TUsageError("--password applies to a publication, not a site folder");
    // The site as pack would write it, read in place by the same store a preview uses.
    const TSitePlan plan = PlanSite(parsed, {});
    report = CheckSitePlan(plan, options);
    for (const std::string& warning : plan.Warnings) {
      report.Findings.push_back({"settings", false, "", 0, "", "", warning});
    }
  } else {
    for (const char* option : {"--root", "--index", "--config", "--set", "--exclude", "--icon", "--include-hidden",
                               "--allow-outside-links"}) {
      if (parsed.Has(option)) throw TUsageError(std::string(option) + " applies to a site folder, not a publication");
    }
    const auto site = OpenOrThrow(target);
    contentChecked = TryUnlock(*site, parsed, target);
    if (contentChecked) report = CheckPublication(site->ZipFile(), TPublicationSettings::Read(site->IniFile()), options);
    // The settings as the runtime reads them, by the rules pack warns with: the complete ones
    // of an opened protected publication, else the clear ones.
    const char* entry = site->IsProtected() && contentChecked ? kProtectedSettingsEntry : kSettingsEntry;
    TMemoryStream config;
    if (const int index = site->ZipFile().FindFile(entry);
        index >= 0 && site->ZipFile().Extract(index, config) == TExtractResult::Ok) {
      for (const TSettingsFinding& finding : CheckSettingsLines(TMemIniFile::LinesFromBytes(config.View()))) {
        report.Findings.push_back({"settings", false, "", 0, "", "", finding.Message});
      }
    }
  }
  Print(report, json);
  if (report.Broken()) return 1;
  if (!contentChecked) {
    // Not a pass: nothing of the content was read.
    std::fprintf(stderr, "%s: %s is protected: only its clear settings were checked; give its password with --password (or run on a terminal to be asked) to check the content\n",
                 kPackProgram, target.c_str());
    return 2;
  }
  return 0;
}

}  // namespace tolvane
