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
#include "Runtime/Core/PreviewMessages.h"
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
  // Serves exactly these files from now on (archive name, file): the list the packer chose by
  // its own rules (hidden files, exclusions, links), so that a preview shows what a pack
  // would carry. A file is still checked when it is opened: it must be inside the folder, or
  // the very file its path led to when the list was given (a link the author let out).
  void UseFiles(const std::vector<TPreviewFile>& files);
  // Open, then UseFiles, without reading the folder's own list first.
  TOpenResult Open(const std::string& folder, const std::string& root, const std::vector<TPreviewFile>& files);

  int Count() const { return static_cast<int>(FNames.size()); }
  // The folder as opened (canonical) and the root folder that names its entries.
  const std::string& Path() const { return FFolder; }
  const std::string& Root() const { return FRoot; }
  const std::string& Name(int index) const;

  int FindFile(std::string_view name) const override;
  // A file removed since the last scan is Absent; one that cannot be read, or that now leads
  // out of the folder, Damaged.
  TExtractResult Extract(int index, TMemoryStream& stream) const override;
  // The file as it is when opened (checked as Extract checks it), read at any offset; its length
  // is the file's size then, and a file cut short later ends the reading as Damaged.
  std::unique_ptr<TEntryReader> OpenReader(int index) const override;

private:
  TOpenResult SetFolder(const std::string& folder, const std::string& root);
  void ClearList();
  void Append(std::string name, std::string path, std::string allowed);
  bool MayRead(int index, int fd) const;

  std::string FFolder;  // canonical, without a trailing "/"
  std::string FRoot;
  std::vector<std::string> FNames;
  std::vector<std::string> FPaths;
  std::vector<std::string> FAllowed;            // per entry: the real file it may lead to outside the folder, or ""
  std::unordered_map<std::string, int> FIndex;  // ASCII-lowered name -> the last entry of it
  std::unordered_map<std::string, int> FExact;  // name -> the last entry of exactly that name
};

}  // namespace tolvane
