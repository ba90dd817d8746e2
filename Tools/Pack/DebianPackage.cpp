/*
 * Lays out a publication's program, command link, icon, menu entry and Debian documents as an
 * installed system holds them, in a scratch folder beside the output, and has dpkg-deb turn that
 * tree into a package. The control file is written last because it states the size of the tree
 * built before it. A failing step throws, and the scratch folder's destructor then clears the
 * half-built tree. Name and version go into paths and control fields as given, so they have to
 * satisfy the two checks for them beforehand.
 */
#include "Tools/Pack/DebianPackage.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "Tools/Pack/DesktopEntry.h"
#include "Tools/Pack/ToolIo.h"

extern char** environ;

namespace tolvane {

// Kept with the README's table "What a reader's machine needs".
const char* const kReaderDepends =
    "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1, libwebkit2gtk-4.1-0 (>= 2.35.1), "
    "libjavascriptcoregtk-4.1-0, libgtk-3-0 (>= 3.21.4), libglib2.0-0 (>= 2.57.2), libcairo2, "
    "libpango-1.0-0, libgdk-pixbuf-2.0-0, libsoup-3.0-0, libpoppler-glib8 (>= 0.85), "
    "libgstreamer1.0-0, libgstreamer-plugins-base1.0-0, gstreamer1.0-plugins-base, "
    "gstreamer1.0-plugins-good, libdeflate0, libisal2, libpcre2-8-0, zlib1g, libsodium23, libacl1, "
    "libsqlite3-0 (>= 3.35), libxml2, libzstd1, shared-mime-info";
const char* const kReaderRecommends = "gstreamer1.0-libav, gstreamer1.0-plugins-bad";

namespace {

namespace fs = std::filesystem;

// The mode is set explicitly, since the umask would otherwise decide what the package carries.
void Write(const fs::path& path, std::string_view bytes, fs::perms mode) {
  WriteWholeFile(path, bytes);
  fs::permissions(path, mode);
}

// gzip -9n: the changelog as Debian's tools expect it (no name, no time in the header).
void WriteGzip(const fs::path& path, std::string_view text) {
  gzFile gz = gzopen(path.c_str(), "wb9");
  if (!gz) throw std::runtime_error("cannot write " + path.string());
  const int put = gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
  // gzclose stands first in the test so that the file is closed even after a short write; it also
  // flushes, so a full disk may show only here.
  if (gzclose(gz) != Z_OK || put != static_cast<int>(text.size())) throw std::runtime_error("cannot write " + path.string());
  fs::permissions(path, fs::perms(0644));
}

// Looks argv[0] up on the PATH, runs it, waits, and throws unless it exits with 0. The pointers in
// args borrow argv's strings, and the list must end in a null.
void Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // Its own chatter stays off standard output, which is ours.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  const int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number instead of setting errno.
  if (err != 0) {
    throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(err) + " (on Debian: apt install dpkg)");
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
}

// The PNG's size, for the icon theme's folder (hicolor/WxH/apps).
std::string IconFolder(const std::string& bytes, const std::string& extension) {
  if (extension == ".svg") return "scalable";
  // A PNG holds its width at byte 16 and its height at byte 20, four big-endian bytes each, so 24
  // bytes are needed to read both.
  if (bytes.size() < 24) return "128x128";
  // Bytes 00 00 01 00 give 256. Going through unsigned char keeps a byte of 0x80 or more from
  // being sign-extended over the higher ones.
  const auto be = [&](std::size_t at) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
  };
  return std::to_string(be(16)) + "x" + std::to_string(be(20));
}

std::string Year() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return std::to_string(tm.tm_year + 1900);
}

// The date of a changelog's signature line, taken in UTC to agree with the fixed +0000.
std::string RfcDate() {
  char text[64];
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return text;
}

// A scratch folder removed whatever ends the build.
struct TScratch {
  fs::path Path;
  explicit TScratch(const fs::path& beside) {
    // mkdtemp replaces the X characters in place, so name holds the real folder afterwards.
    std::string name = (beside / ".tolvane-deb-XXXXXX").string();
    if (!::mkdtemp(name.data())) throw std::runtime_error("cannot make a folder in " + beside.string() + ": " + std::strerror(errno));
    Path = name;
  }
  ~TScratch() {
    // With an error code remove_all does not throw on a file system error, which matters while
    // another exception unwinds.
    std::error_code ec;
    fs::remove_all(Path, ec);
  }
};

// Sums the regular files and rounds up to whole KiB: 2048 bytes give 2, 2049 give 3.
std::uintmax_t TreeKiB(const fs::path& root) {
  std::uintmax_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // is_regular_file follows links, so without the second test the link in usr/bin would count
    // the program twice.
    if (e.is_regular_file() && !e.is_symlink()) bytes += e.file_size();
  }
  return (bytes + 1023) / 1024;
}

}  // namespace

bool IsDebianPackageName(const std::string& text) {
  if (text.size() < 2) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // The signs + - . are allowed from the second character on: "a.b" passes, ".ab" and "Ab" do
    // not.
    if (!alnum && (i == 0 || (c != '+' && c != '-' && c != '.'))) return false;
  }
  return true;
}

bool IsDebianVersion(const std::string& text) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '+' ||
                    c == '~' || c == '-';
    if (!ok) return false;
  }
  // A trailing hyphen would announce a Debian revision and leave it empty: "1.0-1" passes, "1.0-"
  // does not.
  return text.back() != '-';
}

void BuildDebianPackage(const fs::path& program, const TDebianPackage& p, const fs::path& out) {
  // Made absolute first, because a bare "book.deb" has no parent path.
  const fs::path outDir = fs::absolute(out).parent_path();
  // Being in the output's own folder keeps the final rename within one file system.
  TScratch scratch(outDir);
  const fs::path root = scratch.Path / "root";
  const auto dir = [&](const fs::path& d) {
    fs::create_directories(root / d);
    // mkdtemp makes a private folder and the umask trims new ones, while the package records modes
    // as it finds them; so each level from the new folder up to root gets 0755, and the scratch
    // folder itself stays private.
    for (fs::path at = root / d; at != scratch.Path; at = at.parent_path()) fs::permissions(at, fs::perms(0755));
  };
  const fs::perms file = fs::perms(0644), exe = fs::perms(0755);

  dir("usr/lib/" + p.Name);
  fs::copy_file(program, root / "usr/lib" / p.Name / p.Name);
  fs::permissions(root / "usr/lib" / p.Name / p.Name, exe);
  dir("usr/bin");
  // The target is relative to usr/bin, so the link holds in the scratch tree as well as once
  // installed.
  fs::create_symlink("../lib/" + p.Name + "/" + p.Name, root / "usr/bin" / p.Name);

  const std::string iconDir = "usr/share/icons/hicolor/" + IconFolder(p.IconBytes, p.IconExtension) + "/apps";
  dir(iconDir);
  Write(root / iconDir / (p.Name + p.IconExtension), p.IconBytes, file);

  dir("usr/share/applications");
  // The icon is given as a bare name, which the desktop looks up in the icon theme; it must match
  // the file name written above, less its extension.
  TDesktopEntry entry{p.Title, "/usr/bin/" + p.Name, p.Name, p.Summary, "Education;", p.Name};
  Write(root / "usr/share/applications" / (p.Name + ".desktop"), DesktopEntryText(entry), file);

  const fs::path doc = fs::path("usr/share/doc") / p.Name;
  dir(doc);
  Write(root / doc / "copyright",
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        "Upstream-Name: " +
            p.Name + "\n\nFiles: *\nCopyright: " + Year() + " " + p.Maintainer +
            "\nLicense: custom\n The publication's author holds its rights; ask " + p.Maintainer +
            " before passing it on.\n",
        file);
  WriteGzip(root / doc / "changelog.gz", p.Name + " (" + p.Version + ") unstable; urgency=low\n\n  * Packed with tolvane-pack.\n\n -- " +
                                             p.Maintainer + "  " + RfcDate() + "\n");

  dir("DEBIAN");
  // TreeKiB runs before this file exists, so Installed-Size covers just what gets installed. The
  // leading space before the title marks a continuation line of Description.
  Write(root / "DEBIAN/control",
        "Package: " + p.Name + "\nVersion: " + p.Version + "\nArchitecture: amd64\nMaintainer: " + p.Maintainer +
            "\nInstalled-Size: " + std::to_string(TreeKiB(root)) + "\nDepends: " + kReaderDepends +
            "\nRecommends: " + kReaderRecommends + "\nSection: doc\nPriority: optional\nDescription: " + p.Summary +
            "\n " + p.Title + ", a publication that opens in its own window (command: " + p.Name + ").\n",
        file);

  const fs::path built = scratch.Path / "package.deb";
  // The files belong to root in the package whoever builds it, so no root rights are needed here.
  Run({"dpkg-deb", "--root-owner-group", "-Zxz", "--build", root.string(), built.string()});
  fs::rename(built, out);
}

}  // namespace tolvane
