/*
 * Walks a site folder and sorts what it meets into files to pack, entries left out with a reason,
 * and entries skipped with a notice or silently. CollectSite drives the walk and runs its tests in
 * a fixed order: name tests first, so that an unwanted folder is pruned whole, then the kind of
 * entry, then tests that ask the file system, and last the look inside the file. MatchesAny,
 * IsBackupName, IsWithin and CarriesPublication each answer one of those questions and keep no
 * state. Links that lead out of the site are gathered during the walk and reported together after
 * it. Both result lists are sorted at the end.
 */
#include "Tools/Pack/SiteWalk.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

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

}  // namespace

// Reads only the last bytes, so the cost does not grow with the file. A file that cannot be opened
// or read counts as carrying nothing.
bool CarriesPublication(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // Rules out files too short to hold a trailer before seeking back from the end.
  if (size < static_cast<std::streamoff>(kPayloadTrailerSize)) return false;
  char magic[sizeof kPayloadMagic];
  in.seekg(size - static_cast<std::streamoff>(sizeof magic));
  in.read(magic, sizeof magic);
  return in && std::memcmp(magic, kPayloadMagic, sizeof magic) == 0;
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
  // Link targets are compared with this resolved path; the walk itself uses the path as given, so
  // that relative names and messages keep its form.
  const fs::path siteReal = fs::canonical(site, ec);
  if (ec) throw std::runtime_error("cannot read the site folder " + site.string() + ": " + ec.message());
  std::vector<std::string> outsideLinks;
  fs::recursive_directory_iterator it(site, ec), end;
  if (ec) throw std::runtime_error("cannot read the site folder " + site.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) throw std::runtime_error("cannot read the site folder " + site.string() + ": " + ec.message());
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    const std::string relative = path.lexically_relative(site).generic_string();
    std::error_code statError;
    // is_directory follows links and is_symlink does not, so a link to a folder sets both.
    const bool folder = it->is_directory(statError);
    const bool link = it->is_symlink(statError);
    // Only a real folder gets the slash and is pruned: .git is reported once as ".git/" and
    // nothing below it is visited.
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
    // Follows links, so a link to a regular file passes, while a dangling link, a socket or a pipe
    // ends here.
    if (!it->is_regular_file(statError)) {
      PackNotice("skipping " + path.string() + ": not a regular file");
      continue;
    }
    // Compares the files themselves and not their spelling, so ./out and out are the same. An
    // output that does not exist yet gives an error, which counts as no match.
    const bool skipped = std::any_of(options.Skip.begin(), options.Skip.end(), [&](const fs::path& skip) {
      std::error_code e;
      return !skip.empty() && fs::equivalent(path, skip, e);
    });
    if (skipped) continue;
    const bool settings = std::any_of(options.SettingsFiles.begin(), options.SettingsFiles.end(),
                                      [&](const fs::path& file) {
                                        std::error_code e;
                                        return fs::equivalent(path, file, e);
                                      });
    if (settings) {
      leaveOut(TLeftOutReason::Settings);
      continue;
    }
    if (IsBackupName(name)) {
      leaveOut(TLeftOutReason::Backup);
      continue;
    }
    // canonical follows a chain of links to its end, so a link through another link is judged by
    // the final file. A target that cannot be resolved counts as outside.
    if (link && !options.AllowOutsideLinks) {
      const fs::path target = fs::canonical(path, statError);
      if (statError || !IsWithin(target, siteReal)) {
        outsideLinks.push_back(path.string() + " -> " + (statError ? "?" : target.string()));
        continue;
      }
    }
    // Opens the file, so it comes after the cheaper tests and after the link test.
    if (CarriesPublication(path)) {
      leaveOut(TLeftOutReason::Publication);
      continue;
    }
    // Tested only for files about to be packed, so a bad name on something left out does not stop
    // the run. A bad folder name shows up with the first file packed from it.
    if (!utf::IsValidUtf8(relative)) {
      throw std::runtime_error("the file name " + path.string() + " is not UTF-8; rename it so that readers can find it");
    }
    const std::uintmax_t size = it->file_size(statError);
    // On an error file_size returns the largest value, which would wrap the total, so 0 is
    // recorded instead.
    out.Files.push_back({path, root + "/" + relative, statError ? 0 : size});
    out.TotalBytes += out.Files.back().Size;
  }
  if (!outsideLinks.empty()) {
    // One line each, escaped like every name the packer prints; the error that follows says
    // what to do.
    for (const std::string& l : outsideLinks) PackNotice("a link out of the site: " + l);
    throw std::runtime_error(
        "symbolic links in the site lead out of it; their files would be packed from elsewhere "
        "on this machine (move the files into the site, or pack them with --allow-outside-links)");
  }
  // The walk order is unspecified, so sorting is what makes the result repeatable. Bytes are
  // compared: "img-2" comes before "img/a", because "-" is 0x2D and "/" is 0x2F.
  std::sort(out.Files.begin(), out.Files.end(), [](const TSiteFile& a, const TSiteFile& b) { return a.Name < b.Name; });
  std::sort(out.LeftOut.begin(), out.LeftOut.end(),
            [](const TLeftOut& a, const TLeftOut& b) { return a.Relative < b.Relative; });
  return out;
}

}  // namespace tolvane
