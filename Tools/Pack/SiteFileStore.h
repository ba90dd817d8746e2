// The files a site plan packs, read as the store of the publication they will make (names,
// lookup and template expansion as in the archive), straight from the site folder: the search
// index is made from it while the same files are packed, without holding them in memory.
// Read-only, and safe to use from several threads at once.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "Runtime/Core/PublicationStore.h"
#include "Tools/Pack/SiteWalk.h"

namespace tolvane {

class TSiteFileStore final : public TPublicationStore {
public:
  explicit TSiteFileStore(const std::vector<TSiteFile>& files);
  int Count() const { return static_cast<int>(FFiles.size()); }
  const std::string& Name(int index) const { return FFiles[static_cast<std::size_t>(index)].Name; }
  int FindFile(std::string_view name) const override;
  // A file that cannot be read (any more) is Damaged.
  TExtractResult Extract(int index, TMemoryStream& stream) const override;

private:
  const std::vector<TSiteFile>& FFiles;
  std::unordered_map<std::string, int> FIndex;  // ASCII-lowered name -> the last file of it
  std::unordered_map<std::string, int> FExact;  // exact name -> the last file of it
};

}  // namespace tolvane
