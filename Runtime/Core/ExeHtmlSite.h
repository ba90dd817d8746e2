// The open publication: the archive carried as the executable's payload and its settings.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "Runtime/Core/FolderStore.h"
#include "Runtime/Core/MemIniFile.h"
#include "Runtime/Core/OpenResult.h"
#include "Runtime/Core/Payload.h"
#include "Runtime/Core/SettingsEntry.h"
#include "Runtime/Core/ZipReader.h"

namespace tolvane {

class TExeHtmlSite {
public:
  // A site, open, exactly when Status is Ok.
  struct [[nodiscard]] TOpened {
    TOpenResult Status;
    std::unique_ptr<TExeHtmlSite> Site;
  };

  // Maps the executable at exePath read-only and opens its payload; on Ok the archive is open
  // and the settings parsed from "tv-config" (empty when it is absent or unreadable). Works on
  // any packed publication, not only the running program ("/proc/self/exe"). Empty is the
  // runtime without a publication; Failed (no file, no payload, a length that does not fit, no
  // ZIP archive) names the file and the problem in one line.
  static TOpened Open(const std::string& exePath);
  // Opens a bare archive held in memory (the site keeps it), with the same settings step: Ok,
  // or Failed when the bytes are not a ZIP archive.
  static TOpened FromArchive(std::string archive);

  // A site folder previewed by its author (tolvane-pack preview): entries come from the
  // folder (root names it in archive paths) and the settings from settingsText (the bytes
  // the packer would store as "tv-config"): Ok, or Failed when the folder cannot be read.
  static TOpened FromFolder(const std::string& folder, const std::string& root, std::string_view settingsText);

  // Where the publication's files come from: the archive, or the previewed folder.
  const TPublicationStore& Store() const;
  // The archive (empty and closed for a previewed folder).
  const TZipReader& ZipFile() const { return FZipFile; }
  // A protected publication: its content opens only with the key its password gives
  // (AppPassword holds the key check). Until Unlock the settings are the clear ones of
  // "tv-config" (title, style, window) and every other entry yields WrongPassword.
  bool IsProtected() const { return FProtected; }
  // Opens the content with key (from TAccessPassword::Check) and replaces the settings with the
  // protected ones (the sealed entry "tv-protected-config"). Returns how that entry opened; on
  // failure the clear settings stay.
  TExtractResult Unlock(const TContentKey& key);
  // The previewed folder; nullptr for a packed publication.
  TFolderStore* Folder() { return FFolder.get(); }
  // Replaces the settings (a preview whose settings were edited).
  void SetSettingsText(std::string_view settingsText);
  const TMemIniFile& IniFile() const { return FIniFile; }

  TExeHtmlSite(const TExeHtmlSite&) = delete;
  TExeHtmlSite& operator=(const TExeHtmlSite&) = delete;

private:
  TExeHtmlSite();
  void LoadSettings();

  TMappedFile FFile;
  std::string FOwnedArchive;  // FromArchive only
  TZipReader FZipFile;
  std::unique_ptr<TFolderStore> FFolder;  // FromFolder only
  TMemIniFile FIniFile;
  bool FProtected = false;
};

// The one instance while the program runs (set and cleared by the entry point); nullptr before.
extern TExeHtmlSite* ExeHtmlSite;

}  // namespace tolvane
