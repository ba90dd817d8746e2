// The files of a site folder that go into a publication.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tolvane {

struct TSiteFile {
  std::filesystem::path Path;
  std::string Name;  // archive name, root folder included
};

// Every regular file under site, in a stable order (byte order of the archive names), named
// root + "/" + its path below site; skip (when not empty) is left out. Skipped links and
// special files are reported on standard error. totalBytes receives the files' total size.
std::vector<TSiteFile> CollectSite(const std::filesystem::path& site, const std::string& root,
                                   const std::filesystem::path& skip, std::uintmax_t& totalBytes);

}  // namespace tolvane
