// Operating-system services for the shared modules and the runtime: starting a file with its
// associated program, the temporary folder, sound from memory, and small queries and file
// chores. Every operation is static and the class is never made, but it is not stateless: the
// sound operations drive the process's one sound player, and TellNothingCanRun remembers that
// it has spoken. The program calls them on the main thread. Folder paths returned end in "/".
#pragma once

#include <pango/pango.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Shared/Core/MemoryStream.h"

namespace tolvane {

// What opening a file with the shell gave: started, or the system's reason why nothing was.
struct [[nodiscard]] TShellResult {
  bool Started = false;
  std::string Error;  // GIO's or the system's message when nothing started
  explicit operator bool() const { return Started; }
};

class TSysUtils {
public:
  TSysUtils() = delete;

  // Starts a new copy of the running executable (no parameters), then closes the main window
  // the ordinary way so that the normal shutdown follows.
  static void RestartApplication();
  // Tells the desktop that file associations changed.
  static void RefreshSystemIcons();
  // The system temporary folder, ending in "/". Neither tested nor created.
  static std::string GetTemporalDir();
  // Where programs to start and the engine extension are written, ending in "/": the first of
  // RunnableDirs that lets programs run (hardened systems mount the temporary folder noexec);
  // "" when none does. The cache folder is made (mode 0700) only when it is needed.
  static std::string GetRunnableDir();
  // The temporary folder, $XDG_RUNTIME_DIR (when set, and this user's own), and the "tolvane"
  // folder in the user's cache folder, in that order.
  static std::vector<std::string> RunnableDirs();
  // Where this run keeps the journal of its copies, ending in "/": a folder only this user can
  // make and enter, "tolvane" in $XDG_RUNTIME_DIR (when set, and this user's own), else
  // "tolvane/journals" in the user's cache folder; made when missing. "" when neither is
  // private: then no journal is kept.
  static std::string JournalDir();
  // Tells the reader, once per run, that no folder lets programs run, so page scripting and the
  // publication's programs are not available.
  static void TellNothingCanRun();
  // Stops the sound the process is playing, if any; true on success.
  static bool StopCurrentSound();
  static std::string GetComputerNetName();
  // The user's login name, or "Unknown".
  static std::string GetUserFromWindows();
  // The XDG user folders, ending in "/"; "/" when the desktop cannot name them.
  static std::string GetUserDesktopDirPath();
  static std::string GetUserDocumentsDirPath();
  static std::string GetUserAppDataDirPath();
  // The folder above path (made absolute), ending in "/".
  static std::string GetParentDirPath(const std::string& path);
  // Removes a leading UTF-8 byte-order mark in place; errors reach the caller as exceptions.
  static void RemoveUTFBoomFromFile(const std::string& filePath);
  // The two sound operations are the sound player's and are defined beside it
  // (Shared/Ui/Media/SysUtilsSound.cpp), so that the shell does not depend on the media folder.
  // Starts playing the RIFF/WAVE image held in stream, once or looping, asynchronously. The
  // player keeps the stream alive until the sound is stopped or replaced. One sound at a time
  // for the process: a new call replaces the sound that plays. False (at once) when the data is
  // not a wave file or playback could not begin.
  static bool PlaySoundFromStream(std::shared_ptr<const TMemoryStream> stream, bool loop);
  // Size in bytes of the first entry matching filePath (wildcards allowed), folders 0, else -1.
  static std::int64_t GetSizeOfFile(const std::string& filePath);
  // Width in pixels of str drawn in font on the screen.
  static int TrueFontWidth(const PangoFontDescription* font, const std::string& str);
  // Whether this file system accepts every part of the path as a name.
  static bool IsValidFilePath(const std::string& fileName);
  // Opens path with its associated program. A native program is started directly with args;
  // one that cannot be started (no run bit, a noexec mount) goes to the desktop's handler like
  // any other file. Says whether something was started, and else why not. Never blocks.
  static TShellResult ShellOpen(const std::string& path, const std::string& args);
};

}  // namespace tolvane
