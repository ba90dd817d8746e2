// A publication as a Debian binary package: the program under /usr/lib/NAME with a command on
// the PATH, its menu entry and icon, and the dependencies of a reader's machine, built with
// dpkg-deb so that apt brings the engine and GStreamer's plugins along.
#pragma once

#include <filesystem>
#include <string>

namespace tolvane {

struct TDebianPackage {
  std::string Name;           // the package's and the command's name (Debian's rules for names)
  std::string Version;        // Debian's rules for versions, without an epoch
  std::string Maintainer;     // "Name <address>"
  std::string Summary;        // one line
  std::string Title;          // the menu's label
  std::string IconBytes;      // PNG or SVG
  std::string IconExtension;  // ".png" or ".svg"
};

// What the runtime needs on a reader's machine, in Debian's Depends and Recommends syntax: the
// libraries its binaries link and what it loads by name (the README's table of a reader's
// machine lists the same).
extern const char* const kReaderDepends;
extern const char* const kReaderRecommends;

// True when text may be a package name ([a-z0-9][a-z0-9+.-]+) or a version (a digit first, then
// letters, digits and .+~-).
bool IsDebianPackageName(const std::string& text);
bool IsDebianVersion(const std::string& text);

// Builds the package of the publication program into out (dpkg-deb). Throws std::runtime_error
// saying what failed; nothing is left behind but a finished out.
void BuildDebianPackage(const std::filesystem::path& program, const TDebianPackage& package,
                        const std::filesystem::path& out);

}  // namespace tolvane
