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
  // and the settings parsed from "tv-config" (empty when it is absent or unreadable).
  static std::unique_ptr<TExeHtmlSite> Open(const std::string& exePath, TOpenStatus& status,
                                            std::string& error);

  const TZipReader& ZipFile() const { return FZipFile; }
  const TMemIniFile& IniFile() const { return FIniFile; }

private:
  TExeHtmlSite();
  TMappedFile FFile;
  TZipReader FZipFile;
  TMemIniFile FIniFile;
};

// The one instance while the program runs (set and cleared by the entry point); nullptr before.
extern TExeHtmlSite* ExeHtmlSite;

}  // namespace tolvane
