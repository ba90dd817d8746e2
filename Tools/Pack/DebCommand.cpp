// tolvane-pack deb PUB [-o FILE]: the publication as a Debian package that apt installs with
// everything a reader's machine needs.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "ProgramIcon.h"
#include "Runtime/Core/PublicationIcon.h"
#include "Runtime/Core/Settings.h"
#include "Tools/Pack/CommandArgs.h"
#include "Tools/Pack/DebianPackage.h"
#include "Tools/Pack/PackCommands.h"
#include "Tools/Pack/PublicationLabels.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// A package name from a file name: lower case, other characters as "-".
std::string PackageNameFrom(const std::string& text) {
  // Works byte by byte: "My Guide_2" becomes "my-guide-2", and a character of several UTF-8 bytes
  // becomes as many dashes. Leading characters other than letters and digits are then dropped.
  std::string name;
  for (const char c : text) {
    const char l = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const bool ok = (l >= 'a' && l <= 'z') || (l >= '0' && l <= '9') || l == '+' || l == '.' || l == '-';
    name += ok ? l : '-';
  }
  while (!name.empty() && !((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9'))) name.erase(0, 1);
  // Empty when the text holds no ASCII letter or digit; the caller checks the result before using
  // it.
  return name;
}

// "Name <address>", as Debian's tools take it.
bool IsMaintainer(const std::string& text) {
  // The search includes the blank, so a position above zero means that something stands before it
  // as the name.
  const std::size_t open = text.find(" <");
  // The order matters: back() needs a text that is not empty, which a found " <" ensures.
  return open != std::string::npos && open > 0 && text.back() == '>' && text.find('@', open) != std::string::npos &&
         text.find_first_of("\r\n") == std::string::npos;
}

}  // namespace

// Fills in the package from the options first, then from the environment, the publication's
// settings or its file name. The package is built last, so a name, version or maintainer that is
// refused stops the command before BuildDebianPackage runs.
int CmdDeb(const TCommandArgs& args) {
  const TParsedArgs parsed =
      ParseArgs(args, {"-o", "--output", "--name", "--version", "--maintainer", "--description"});
  ExpectPositionals(parsed, 1, "one publication");
  // ParseArgs refuses a repeated option by its name, so the two spellings of this one have to be
  // compared here.
  if (parsed.Has("-o") && parsed.Has("--output")) throw TUsageError("-o given twice");
  const std::string& pub = parsed.Positional[0];
  const auto site = OpenPublicationProgram(pub);
  const TPublicationSettings settings = TPublicationSettings::Read(site->IniFile());

  TDebianPackage package;
  package.Name = parsed.Get("--name") ? *parsed.Get("--name") : PackageNameFrom(NameFromFile(fs::path(pub)));
  // Applies to a name given with --name as well as to one made from the file name, which may have
  // come out empty.
  if (!IsDebianPackageName(package.Name)) {
    throw TUsageError("the package name \"" + package.Name + "\" must be lower-case letters, digits and + - . (use --name NAME)");
  }
  package.Version = parsed.Get("--version") ? *parsed.Get("--version") : "1.0";
  if (!IsDebianVersion(package.Version)) {
    throw TUsageError("the version \"" + package.Version + "\" must start with a digit and hold only letters, digits and . + ~ -");
  }
  // The environment counts only when both variables are set; --maintainer wins over them.
  if (const std::string* m = parsed.Get("--maintainer")) {
    package.Maintainer = *m;
  } else if (const char* name = std::getenv("DEBFULLNAME"), *mail = std::getenv("DEBEMAIL"); name && mail) {
    package.Maintainer = std::string(name) + " <" + mail + ">";
  }
  // Also catches a DEBFULLNAME that is set but empty: the text then starts with " <", at position
  // 0, and is refused.
  if (!IsMaintainer(package.Maintainer)) {
    throw TUsageError("name the package's maintainer as --maintainer 'Name <address>' (or set DEBFULLNAME and DEBEMAIL)");
  }
  package.Title = OneLine(settings.AppTitle);
  // The title also goes into the fallback summary below, so it has to be settled first.
  if (package.Title.empty()) package.Title = NameFromFile(fs::path(pub));
  package.Summary = OneLine(parsed.Get("--description") ? *parsed.Get("--description")
                                                        : StartPageDescription(site->ZipFile(), settings));
  // A line of its own: one that only repeats the package name says nothing in a package list.
  if (package.Summary.empty()) package.Summary = package.Title + ", a publication to read in its own window";
  // The dots count towards the limit: 76 bytes and three dots make 79.
  if (package.Summary.size() > 79) package.Summary = package.Summary.substr(0, 76) + "...";
  if (std::optional<TPublicationIcon> icon = FindPublicationIcon(site->ZipFile(), settings.RootDirName)) {
    package.IconBytes = icon->Bytes;
    package.IconExtension = icon->Extension;
  }
  // Only PNG and SVG icons are kept. Otherwise the program's own icon replaces bytes and extension
  // together, so that the two still match.
  if (package.IconExtension != ".png" && package.IconExtension != ".svg") {
    package.IconBytes.assign(reinterpret_cast<const char*>(build::kProgramIconPng), sizeof build::kProgramIconPng);
    package.IconExtension = ".png";
  }
  const std::string* given = parsed.Get("-o") ? parsed.Get("-o") : parsed.Get("--output");
  // A relative path, so the default lands in the current directory, for example as
  // "my-guide_1.0_amd64.deb".
  const fs::path out = given ? fs::path(*given) : fs::path(package.Name + "_" + package.Version + "_amd64.deb");
  BuildDebianPackage(pub, package, out);
  std::printf("%s: %s %s, installs the command %s and its menu entry \"%s\"\n", out.c_str(), package.Name.c_str(),
              package.Version.c_str(), package.Name.c_str(), package.Title.c_str());
  return 0;
}

}  // namespace tolvane
