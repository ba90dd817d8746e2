// A site folder read as the publication it packs into, for previewing it while it is edited:
// every regular file under the folder is the entry root + "/" + its path below the folder, in
// the packer's order, found by the archive's name rules. Files are read afresh on every
// extraction, so a saved change shows at once; Rescan picks up files added or removed.
// Nothing outside the folder is read: a symbolic link that leads out of it is no entry, and a
// file is checked again when it is opened. Not thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Runtime/Core/OpenResult.h"
#include "Runtime/Core/PublicationStore.h"

namespace tolvane {

class TFolderStore final : public TPublicationStore {
public:
  // Reads the folder's list of files: Ok, or Failed ("cannot read FOLDER: reason") with the
  // store empty.
  TOpenResult Open(const std::string& folder, const std::string& root);
  // Reads the list again (after files were added, removed or renamed); when the folder cannot
  // be read, keeps the old list and says why.
  TOpenResult Rescan();

  int Count() const { return static_cast<int>(FNames.size()); }
  const std::string& Name(int index) const;

  int FindFile(std::string_view name) const override;
  // A file removed since the last scan is Absent; one that cannot be read, or that now leads
  // out of the folder, Damaged.
  TExtractResult Extract(int index, TMemoryStream& stream) const override;
  // The file as it is when opened (checked as Extract checks it), read at any offset; its length
  // is the file's size then, and a file cut short later ends the reading as Damaged.
  std::unique_ptr<TEntryReader> OpenReader(int index) const override;

private:
  std::string FFolder;  // canonical, without a trailing "/"
  std::string FRoot;
  std::vector<std::string> FNames;
  std::vector<std::string> FPaths;
  std::unordered_map<std::string, int> FIndex;  // ASCII-lowered name -> the last entry of it
  std::unordered_map<std::string, int> FExact;  // name -> the last entry of exactly that name
};

}  // namespace tolvane
