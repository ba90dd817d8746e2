#include "Runtime/Core/ExeHtmlSite.h"

#include <span>

#include "BuildConfig.h"
#include "Shared/Core/MemoryStream.h"

namespace tolvane {

TExeHtmlSite* ExeHtmlSite = nullptr;

TExeHtmlSite::TExeHtmlSite() : FZipFile(build::kArchivePassword) {}

std::unique_ptr<TExeHtmlSite> TExeHtmlSite::Open(const std::string& exePath, TOpenStatus& status,
                                                 std::string& error) {
  status = TOpenStatus::Fatal;
  error.clear();
  std::unique_ptr<TExeHtmlSite> site(new TExeHtmlSite());
  if (std::string e = site->FFile.Open(exePath); !e.empty()) {
    error = e;
    return nullptr;
  }
  const TPayload payload = LocatePayload(site->FFile.Bytes());
  switch (payload.Status) {
    case TPayload::TStatus::NoMagic:
      error = exePath + ": no publication payload (the file does not end with the TVNDATA trailer)";
      return nullptr;
    case TPayload::TStatus::BadLength:
      error = exePath + ": the publication payload's length does not fit in the file";
      return nullptr;
    case TPayload::TStatus::Empty:
      status = TOpenStatus::EmptyPayload;
      return nullptr;
    case TPayload::TStatus::Ok:
      break;
  }
  if (std::string e = site->FZipFile.Open(payload.Archive); !e.empty()) {
    error = exePath + ": the publication payload is " + e;
    return nullptr;
  }
  site->LoadSettings();
  status = TOpenStatus::Ok;
  return site;
}

std::unique_ptr<TExeHtmlSite> TExeHtmlSite::FromArchive(std::string archive, std::string& error) {
  error.clear();
  std::unique_ptr<TExeHtmlSite> site(new TExeHtmlSite());
  site->FOwnedArchive = std::move(archive);
  const std::span<const std::uint8_t> bytes(
      reinterpret_cast<const std::uint8_t*>(site->FOwnedArchive.data()), site->FOwnedArchive.size());
  if (std::string e = site->FZipFile.Open(bytes); !e.empty()) {
    error = e;
    return nullptr;
  }
  site->LoadSettings();
  return site;
}

void TExeHtmlSite::LoadSettings() {
  // Whatever extraction yields is parsed: nothing at all (absent entry, wrong password) leaves
  // every setting at its default.
  TMemoryStream stream;
  FZipFile.ExtractToStream("tv-config", stream);
  FIniFile.SetStrings(TMemIniFile::LinesFromBytes(stream.View()));
}

}  // namespace tolvane
