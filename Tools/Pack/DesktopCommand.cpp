// tolvane-pack desktop PUB [-o FILE.desktop]: a desktop entry that starts the publication from
// the desktop's menu, named after its AppTitle, with an icon file beside it: the site's own
// favicon when it carries one, else the program's icon.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "ProgramIcon.h"
#include "Runtime/Core/Settings.h"
#include "Shared/Core/MemoryStream.h"
#include "Tools/Pack/CommandArgs.h"
#include "Tools/Pack/DesktopEntry.h"
#include "Tools/Pack/PackCommands.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

struct TIcon {
  std::string Bytes;
  std::string Extension;  // ".png", ...
  std::string Source;     // for the report
};

// The site's own icon: the favicon at the top of its root folder, in the formats desktops show
// (SVG scales best; ICO is read by the desktops' image loaders).
std::optional<TIcon> SiteIcon(const TZipReader& zip, const std::string& rootDir) {
  const std::string prefix = rootDir.empty() ? "" : rootDir + "/";
  for (const char* extension : {".svg", ".png", ".ico"}) {
    const std::string name = prefix + "favicon" + extension;
    const int index = zip.FindFile(name);
    if (index < 0) continue;
    TMemoryStream stream;
    const TExtractResult result = zip.Extract(index, stream);
    if (result != TExtractResult::Ok) {
      std::fprintf(stderr, "%s: warning: cannot use %s as the icon: %s\n", kPackProgram, name.c_str(), ToString(result));
      continue;
    }
    return TIcon{std::string(stream.View()), extension, zip.Name(index)};
  }
  return std::nullopt;
}

// The label when AppTitle is blank: the program's file name up to its first full stop.
std::string NameFromFile(const fs::path& program) {
  const std::string file = program.filename().string();
  const std::string name = file.substr(0, file.find('.'));
  return name.empty() ? file : name;
}

}  // namespace

int CmdDesktop(const TCommandArgs& args) {
  const TParsedArgs parsed = ParseArgs(args, {"-o", "--output"});
  ExpectPositionals(parsed, 1, "one publication");
  if (parsed.Has("-o") && parsed.Has("--output")) throw TUsageError("-o given twice");
  const std::string& pub = parsed.Positional[0];

  // The entry starts the program, so a plain archive will not do.
  std::error_code ec;
  if (!fs::exists(pub, ec)) throw std::runtime_error(pub + " does not exist");
  const TExeHtmlSite::TOpened opened = TExeHtmlSite::Open(pub);
  if (opened.Status.Code() == TOpenResult::TCode::Empty) {
    throw std::runtime_error(pub + " is the runtime without a publication (its payload is empty)");
  }
  if (!opened.Status.IsOk()) throw std::runtime_error(opened.Status.Message());
  const auto& site = opened.Site;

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

  std::optional<TIcon> icon = SiteIcon(site->ZipFile(), settings.RootDirName);
  if (!icon) {
    icon = TIcon{std::string(reinterpret_cast<const char*>(build::kProgramIconPng), sizeof build::kProgramIconPng),
                 ".png", "the program's icon"};
  }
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
  WriteWholeFile(out, DesktopEntryText({name, program.string(), iconPath.string()}));
  std::printf("%s: \"%s\", icon %s from %s\n", out.c_str(), name.c_str(), iconPath.c_str(), icon->Source.c_str());
  return 0;
}

}  // namespace tolvane
