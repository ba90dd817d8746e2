#include "Tools/Pack/SiteWalk.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "Runtime/Core/Payload.h"
#include "Shared/Core/Utf.h"
#include "Tools/Pack/PackCommands.h"

namespace tolvane {

namespace fs = std::filesystem;

namespace {

// Editors leave these beside the files they edit: Emacs and many others "name~", Emacs's
// auto-save "#name#", Vim's swap files "name.swp" (hidden ones are caught as dot files).
bool IsBackupName(const std::string& name) {
  // The size test keeps a file named just "#" from counting as both ends of an auto-save name.
  return name.ends_with("~") || name.ends_with(".swp") || name.ends_with(".swo") ||
         (name.size() >= 2 && name.front() == '#' && name.back() == '#');
}

bool MatchesAny(const std::vector<std::string>& patterns, const std::string& relative, const std::string& name) {
  for (const std::string& pattern : patterns) {
    // A pattern with a "/" names a path below the site, as in .gitignore; one without, a name
    // in any folder.
    if (pattern.find('/') != std::string::npos) {
      std::string p = pattern;
      if (p.starts_with("/")) p.erase(0, 1);
      if (p.ends_with("/")) p.pop_back();
      if (::fnmatch(p.c_str(), relative.c_str(), FNM_PATHNAME) == 0) return true;
    } else if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) {
      return true;
    }
  }
  return false;
}

// Compares whole path components, so /srv/site-old is not within /srv/site, while the folder
// itself is. Dots and links are not resolved here; both paths must already be canonical.
bool IsWithin(const fs::path& path, const fs::path& folder) {
  const auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end();
}

// A file as the file system names it, to tell the output and the settings file among the
// site's files without looking at those again for every file.
struct TFileId {
  dev_t Device;
  ino_t Inode;
  bool operator==(const TFileId&) const = default;
};

std::vector<TFileId> IdsOf(const std::vector<fs::path>& files) {
  std::vector<TFileId> ids;
  for (const fs::path& file : files) {
    struct stat st {};
    if (!file.empty() && ::stat(file.c_str(), &st) == 0) ids.push_back({st.st_dev, st.st_ino});
  }
  return ids;
}

bool EndsWithTrailer(const fs::path& file, std::uintmax_t size) {
  if (size < kPayloadTrailerSize) return false;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[sizeof kPayloadMagic];
  const ssize_t n = ::pread(fd, magic, sizeof magic, static_cast<off_t>(size - sizeof magic));
  ::close(fd);
  return n == static_cast<ssize_t>(sizeof magic) && std::memcmp(magic, kPayloadMagic, sizeof magic) == 0;
}

// What the look at one file found, in the order the reasons count.
enum class TFound : std::uint8_t { Packed,
                                   NotRegular,
                                   Skipped,
                                   Settings,
                                   Backup,
                                   OutsideLink,
                                   Publication };

// A file the walk found, before anyone has looked at it.
struct TCandidate {
  TSiteFile File;
  std::string Relative;
  bool Backup = false;
  std::string OutsideTarget;  // for a link that leads out of the site: where ("?" when unknown)
  TFound Found = TFound::Packed;
};

// Looks at every candidate: its type, size and time (one stat, through a link), whether it is
// the output or a settings file, and whether it carries a publication. A few threads at once,
// since each look is a few calls that the disk or the kernel answers in turn; the walk itself
// only reads the folders.
void LookAt(std::vector<TCandidate>& candidates, const std::vector<TFileId>& skipIds,
            const std::vector<TFileId>& settingsIds) {
  const auto lookAt = [&](TCandidate& c) {
    struct stat st {};
    if (::stat(c.File.Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      c.Found = TFound::NotRegular;
      return;
    }
    const TFileId id{st.st_dev, st.st_ino};
    c.File.Size = static_cast<std::uintmax_t>(st.st_size);
    c.File.MTime = st.st_mtime;
    if (std::find(skipIds.begin(), skipIds.end(), id) != skipIds.end()) c.Found = TFound::Skipped;
    else if (std::find(settingsIds.begin(), settingsIds.end(), id) != settingsIds.end()) c.Found = TFound::Settings;
    else if (c.Backup) c.Found = TFound::Backup;
    else if (!c.OutsideTarget.empty()) c.Found = TFound::OutsideLink;
    else if (EndsWithTrailer(c.File.Path, c.File.Size)) c.Found = TFound::Publication;
  };
  std::atomic<std::size_t> next = 0;
  const auto work = [&] {
    for (std::size_t i; (i = next++) < candidates.size();) lookAt(candidates[i]);
  };
  const unsigned threads = std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 16);
  std::vector<std::jthread> helpers;
  try {
    for (unsigned t = 1; t < threads && candidates.size() > 256 * t; ++t) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer helpers: this thread looks at what they leave.
  }
  work();
}

}  // namespace

bool CarriesPublication(const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  return !ec && EndsWithTrailer(file, size);
}

const char* ToString(TLeftOutReason reason) {
  switch (reason) {
    case TLeftOutReason::Hidden: return "hidden (--include-hidden packs them)";
    case TLeftOutReason::Backup: return "editor backups";
    case TLeftOutReason::Publication: return "earlier publications";
    case TLeftOutReason::Excluded: return "excluded";
    case TLeftOutReason::Settings: return "the settings";
  }
  // Reached only for a value outside the enumeration; having no default lets the compiler warn
  // when a new reason has no text.
  return "";
}

TSite CollectSite(const fs::path& site, const std::string& root, const TSiteWalkOptions& options) {
  TSite out;
  std::error_code ec;
  const fs::path siteReal = fs::canonical(site, ec);
  if (ec) throw std::runtime_error("cannot read the site folder " + site.string() + ": " + ec.message());
  std::vector<std::string> outsideLinks;
  const std::vector<TFileId> skipIds = IdsOf(options.Skip), settingsIds = IdsOf(options.SettingsFiles);
  std::vector<TCandidate> candidates;
  fs::recursive_directory_iterator it(site, ec), end;
  if (ec) throw std::runtime_error("cannot read the site folder " + site.string() + ": " + ec.message());
  // The walk names each file as the site folder's path, a "/" and its path below it: that
  // path is cut from the name, the same as lexically_relative but without taking both apart
  // again for every one of tens of thousands of files.
  std::string prefix = site.native();
  if (!prefix.ends_with('/')) prefix += '/';
  for (; it != end; it.increment(ec)) {
    if (ec) throw std::runtime_error("cannot read the site folder " + site.string() + ": " + ec.message());
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    std::string relative = path.native().starts_with(prefix) ? path.native().substr(prefix.size())
                                                             : path.lexically_relative(site).generic_string();
    // The folder's own listing tells folders, links and files apart: no file is looked at here.
    std::error_code statError;
    const bool folder = it->is_directory(statError);
    const bool link = it->is_symlink(statError);
    const auto leaveOut = [&](TLeftOutReason reason) {
      out.LeftOut.push_back({relative + (folder && !link ? "/" : ""), reason});
      if (folder && !link) it.disable_recursion_pending();
    };
    if (!options.IncludeHidden && name.starts_with(".")) {
      leaveOut(TLeftOutReason::Hidden);
      continue;
    }
    if (MatchesAny(options.Excludes, relative, name)) {
      leaveOut(TLeftOutReason::Excluded);
      continue;
    }
    if (folder) {
      // Links to folders are not followed: a link back up the tree would never end.
      if (link) PackNotice("skipping " + path.string() + ": a link to a folder");
      continue;
    }
    TCandidate c;
    c.File.Path = path;
    c.File.Name = root + "/" + relative;
    c.File.Link = link;
    c.Relative = std::move(relative);
    c.Backup = IsBackupName(name);
    if (link && !options.AllowOutsideLinks) {
      const fs::path target = fs::canonical(path, statError);
      if (statError || !IsWithin(target, siteReal)) c.OutsideTarget = statError ? "?" : target.string();
    }
    candidates.push_back(std::move(c));
  }
  LookAt(candidates, skipIds, settingsIds);
  for (TCandidate& c : candidates) {
    switch (c.Found) {
      case TFound::NotRegular: PackNotice("skipping " + c.File.Path.string() + ": not a regular file"); continue;
      case TFound::Skipped: continue;
      case TFound::Settings: out.LeftOut.push_back({c.Relative, TLeftOutReason::Settings}); continue;
      case TFound::Backup: out.LeftOut.push_back({c.Relative, TLeftOutReason::Backup}); continue;
      case TFound::OutsideLink: outsideLinks.push_back(c.File.Path.string() + " -> " + c.OutsideTarget); continue;
      case TFound::Publication: out.LeftOut.push_back({c.Relative, TLeftOutReason::Publication}); continue;
      case TFound::Packed: break;
    }
    if (!utf::IsValidUtf8(c.Relative)) {
      throw std::runtime_error("the file name " + c.File.Path.string() + " is not UTF-8; rename it so that readers can find it");
    }
    out.TotalBytes += c.File.Size;
    out.Files.push_back(std::move(c.File));
  }
  if (!outsideLinks.empty()) {
    // One line each, escaped like every name the packer prints; the error that follows says
    // what to do.
    for (const std::string& l : outsideLinks) PackNotice("a link out of the site: " + l);
    throw std::runtime_error(
        "symbolic links in the site lead out of it; their files would be packed from elsewhere "
        "on this machine (move the files into the site, or pack them with --allow-outside-links)");
  }
  std::sort(out.Files.begin(), out.Files.end(), [](const TSiteFile& a, const TSiteFile& b) { return a.Name < b.Name; });
  std::sort(out.LeftOut.begin(), out.LeftOut.end(),
            [](const TLeftOut& a, const TLeftOut& b) { return a.Relative < b.Relative; });
  return out;
}

}  // namespace tolvane
