// The open publication: the archive carried as the executable's payload and its settings.
#pragma once

#include <memory>
#include <string>

#include "Runtime/Core/MemIniFile.h"
#include "Runtime/Core/Payload.h"
#include "Runtime/Core/ZipReader.h"

namespace tolvane {

class TExeHtmlSite {
public:
  enum class TOpenStatus {
    Ok,
    EmptyPayload,  // the runtime without a publication
    Fatal,         // no payload, a length that does not fit, or no ZIP archive: see error
  };

  // Maps the executable at exePath read-only and opens its payload; on Ok the archive is open
  // and the settings parsed from "tv-config" (empty when it is absent or unreadable). Works on
  // any packed publication, not only the running program ("/proc/self/exe"). error names the
  // file and the problem in one line when status is Fatal.
  static std::unique_ptr<TExeHtmlSite> Open(const std::string& exePath, TOpenStatus& status,
                                            std::string& error);
  // Opens a bare archive held in memory (the site keeps it), with the same settings step.
  // Returns nullptr with error set when the bytes are not a ZIP archive.
  static std::unique_ptr<TExeHtmlSite> FromArchive(std::string archive, std::string& error);

  const TZipReader& ZipFile() const { return FZipFile; }
  const TMemIniFile& IniFile() const { return FIniFile; }

  TExeHtmlSite(const TExeHtmlSite&) = delete;
  TExeHtmlSite& operator=(const TExeHtmlSite&) = delete;

private:
  TExeHtmlSite();
  void LoadSettings();

  TMappedFile FFile;
  std::string FOwnedArchive;  // FromArchive only
  TZipReader FZipFile;
  TMemIniFile FIniFile;
};

// The one instance while the program runs (set and cleared by the entry point); nullptr before.
extern TExeHtmlSite* ExeHtmlSite;

}  // namespace tolvane
