#include "Tools/Pack/SiteWalk.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "Shared/Core/Utf.h"
#include "Tools/Pack/PackCommands.h"

namespace tolvane {

namespace fs = std::filesystem;

std::vector<TSiteFile> CollectSite(const fs::path& site, const std::string& root,
                                   const fs::path& skip, std::uintmax_t& totalBytes) {
  std::vector<TSiteFile> files;
  totalBytes = 0;
  std::error_code ec;
  fs::recursive_directory_iterator it(site, ec), end;
  if (ec) throw std::runtime_error("cannot read the site folder " + site.string() + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) throw std::runtime_error("cannot read the site folder " + site.string() + ": " + ec.message());
    std::error_code statError;
    if (!it->is_regular_file(statError)) {
      // Links to folders are not followed: a link back up the tree would never end.
      if (!it->is_directory(statError)) {
        std::fprintf(stderr, "%s: skipping %s: not a regular file\n", kPackProgram, it->path().c_str());
      } else if (it->is_symlink(statError)) {
        std::fprintf(stderr, "%s: skipping %s: a link to a folder\n", kPackProgram, it->path().c_str());
      }
      continue;
    }
    if (!skip.empty() && fs::equivalent(it->path(), skip, statError)) continue;
    const std::string relative = it->path().lexically_relative(site).generic_string();
    if (!utf::IsValidUtf8(relative)) {
      throw std::runtime_error("the file name " + it->path().string() +
                               " is not UTF-8; rename it so that readers can find it");
    }
    files.push_back({it->path(), root + "/" + relative});
    totalBytes += it->file_size(statError);
  }
  std::sort(files.begin(), files.end(),
            [](const TSiteFile& a, const TSiteFile& b) { return a.Name < b.Name; });
  return files;
}

}  // namespace tolvane
