// The main window's file and media actions: links to files to save or run, files that page
// script opens, and sounds from the archive. The main window creates one and forwards its host
// window operations to it.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "Runtime/Ui/SaveDialog.h"
#include "Shared/Core/MemoryStream.h"
#include "Shared/Core/StrUtils.h"

namespace tolvane {

class TFileActions {
public:
  // owner: the main window (parent of the save dialog and the messages). rootDir: the setting
  // RootDirName; extractExts / executeExts: the settings ExtractFileExts / ExecuteFileExts.
  TFileActions(GtkWindow* owner, std::string rootDir, const std::string& extractExts,
               const std::string& executeExts);

  // A tvp link whose extension a list names: offered for saving (save list), then written to a
  // temporary file and started (run list), once per matching entry. True when the navigation
  // is to be cancelled, whatever happened afterwards (an error is shown in a message box).
  bool HandleDownloableFiles(const std::string& url);
  // A path that page script names: beside the program first, then from the archive through a
  // temporary copy; otherwise "File "<filePath>" do not exists." and false.
  bool OpenFile(const std::string& filePath);
  // A wave sound from the archive, once or looping; false when the archive lacks it (the sound
  // that plays goes on) or it cannot be played.
  bool PlayWavSound(const std::string& wavPath, bool loop);

  TSaveDialog& FileSaveDialog() { return FFileSaveDialog; }

  // The folder of the running program, ending in "/". Tests put their own folder in its place.
  static std::string ProgramDir();
  static void SetProgramDir(std::string dir) { FProgramDirOverride = std::move(dir); }

private:
  void SaveLink(const std::string& entry, const std::string& extension);
  void RunLink(const std::string& entry, const std::string& extension);
  // Opens path with the shell; when nothing can open it, the reader sees the system's reason
  // ("File "<shownName>" can't be opened. Error message: ...").
  void ShellOpen(const std::string& path, const std::string& shownName);
  // The entry's bytes, whole, into stream; true on success. When extraction fails the reader is
  // told ("File "<shownName>" can't be read. ...") and nothing of it may be handed on.
  bool ExtractWhole(const std::string& entry, const std::string& shownName, TMemoryStream& stream);
  // A new private temporary copy of the entry, registered; "" after ExtractWhole failed or
  // when a program has no folder to run from (the reader was told).
  std::string TemporaryCopy(const std::string& entry, const std::string& shownName,
                            const std::string& extension);
  GtkWindow* MessageParent() const;

  GtkWindow* FOwner;
  std::string FAppRootDir;
  TArrayStrings FSaveList;
  TArrayStrings FRunList;
  TSaveDialog FFileSaveDialog;
  static inline std::string FProgramDirOverride;
};

}  // namespace tolvane
