// tolvane-pack desktop PUB [-o FILE.desktop]: a desktop entry that starts the publication from
// the desktop's menu, named after its AppTitle, with an icon file beside it: the publication's
// icon when it carries one, else the program's icon.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "ProgramIcon.h"
#include "Runtime/Core/PageTemplates.h"
#include "Runtime/Core/PublicationIcon.h"
#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Core/Settings.h"
#include "Runtime/Core/TvpUrl.h"
#include "Tools/Pack/HtmlReferences.h"
#include "Shared/Core/MemoryStream.h"
#include "Tools/Pack/CommandArgs.h"
#include "Tools/Pack/DesktopEntry.h"
#include "Tools/Pack/PackCommands.h"
#include "Tools/Pack/PublicationLabels.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

}  // namespace

int CmdDesktop(const TCommandArgs& args) {
  const TParsedArgs parsed = ParseArgs(args, {"-o", "--output", "--comment", "--categories"});
  ExpectPositionals(parsed, 1, "one publication");
  if (parsed.Has("-o") && parsed.Has("--output")) throw TUsageError("-o given twice");
  const std::string& pub = parsed.Positional[0];

  // The entry starts the program, so a plain archive will not do.
  std::error_code ec;
  const std::unique_ptr<TExeHtmlSite> site = OpenPublicationProgram(pub);

  const fs::path program = fs::absolute(pub).lexically_normal();
  if (!DesktopExecArgument(program.string())) {
    throw std::runtime_error("the path " + program.string() +
                             " cannot be named in a desktop entry (control characters, or not UTF-8)");
  }
  // The entry is right as written, but GLib looks for a program named with the "%%" still in it.
  if (program.string().find('%') != std::string::npos) {
    std::fprintf(stderr, "%s: warning: GNOME and other GLib-based desktops cannot start a program whose path holds \"%%\"\n",
                 kPackProgram);
  }
  if (::access(program.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "%s: warning: %s is not executable; the entry will not start it\n", kPackProgram,
                 program.c_str());
  }

  const std::string* given = parsed.Get("-o") ? parsed.Get("-o") : parsed.Get("--output");
  const fs::path out = fs::absolute(given ? fs::path(*given) : fs::path(NameFromFile(program) + ".desktop"));
  if (out.extension() != ".desktop" || out.stem().empty()) {
    throw TUsageError("the entry's file name must end in .desktop (desktops read no other)");
  }
  if (!DesktopExecArgument(out.string())) {
    throw std::runtime_error("the path " + out.string() + " cannot be named in a desktop entry");
  }

  const TPublicationSettings settings = TPublicationSettings::Read(site->IniFile());
  std::string name = settings.AppTitle;
  if (name.find_first_not_of(" \t") == std::string::npos) name = NameFromFile(program);

  std::optional<TPublicationIcon> icon = FindPublicationIcon(site->ZipFile(), settings.RootDirName);
  if (!icon) {
    icon = TPublicationIcon{std::string(reinterpret_cast<const char*>(build::kProgramIconPng), sizeof build::kProgramIconPng),
                            ".png", "the program's icon"};
  }
  const std::string* comment = parsed.Get("--comment");
  const std::string* categories = parsed.Get("--categories");
  TDesktopEntry entry{name, program.string(), "", comment ? OneLine(*comment) : StartPageDescription(site->ZipFile(), settings),
                      categories ? *categories : "Education;",
                      // The window's class is the program's file name (GTK takes it from argv[0]).
                      program.filename().string()};
  const fs::path iconPath = out.parent_path() / (out.stem().string() + icon->Extension);
  for (const fs::path& written : {out, iconPath}) {
    if (fs::equivalent(written, program, ec)) {
      throw std::runtime_error("writing " + written.string() + " would replace the publication itself (use -o)");
    }
  }

  // ~/.local/share/applications, the usual place, does not exist on a fresh account.
  fs::create_directories(out.parent_path(), ec);
  if (ec) throw std::runtime_error("cannot make the folder " + out.parent_path().string() + ": " + ec.message());
  WriteWholeFile(iconPath, icon->Bytes);
  entry.Icon = iconPath.string();
  WriteWholeFile(out, DesktopEntryText(entry));
  WriteStdout(EscapeForTerminal(out.string() + ": \"" + name + "\", icon " + iconPath.string() + " from " + icon->Entry) + "\n");
  return 0;
}

}  // namespace tolvane
