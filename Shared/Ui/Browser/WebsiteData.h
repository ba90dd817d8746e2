// Where a publication keeps what its pages store for the reader between runs (localStorage,
// IndexedDB, the engine's cookies of foreign pages, the zoom): a folder of the reader's own,
// $XDG_DATA_HOME/tolvane/IDENTITY (by default ~/.local/share/tolvane/IDENTITY), mode 0700, one
// folder per publication. Without a folder (the author's preview, the tests, a folder that
// cannot be used safely) everything lives in memory and is gone at the end of the run.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace tolvane {

class TWebsiteData {
public:
  TWebsiteData() = delete;

  // Chooses the publication's folder (identity: a plain folder name, as
  // PublicationFolderName gives it); must come before the web context is made (main thread).
  // Creates $XDG_DATA_HOME/tolvane and the folder with mode 0700 where they are missing, and
  // uses them only when each is a real folder (not a symbolic link) owned by this user; a
  // group or others' permission on them is taken away. Returns false, saying why on standard
  // error, when the folder cannot be used: the run then keeps its data in memory.
  static bool UseFolder(const std::string& identity);

  // The publication's folder, ending in "/"; empty when the data lives in memory.
  static const std::string& Folder() { return FFolder; }

  // A web context whose website data lives in the chosen folder (base data folder
  // Folder()/data, base cache folder Folder()/cache, the engine's cookies in
  // Folder()/cookies.sqlite), or an ephemeral one. The caller owns the reference.
  static WebKitWebContext* NewContext();

private:
  static inline std::string FFolder;
};

}  // namespace tolvane
