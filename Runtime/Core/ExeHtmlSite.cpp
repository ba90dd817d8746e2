/*
 * Builds an open site from an executable's payload, an archive in memory or a folder, and hands it
 * out only once its source has opened; on failure the half-built site is destroyed. The two
 * archive routes end in LoadSettings, which also decides whether the content is sealed. For a
 * protected site, Unlock then supplies the key and swaps in the sealed settings. Store picks the
 * folder when there is one, else the archive.
 */
#include "Runtime/Core/ExeHtmlSite.h"

#include <array>
#include <span>
#include <utility>

#include "BuildConfig.h"
#include "Runtime/Core/AccessPassword.h"
#include "Runtime/Core/Settings.h"
#include "Shared/Core/MemoryStream.h"

namespace tolvane {

TExeHtmlSite* ExeHtmlSite = nullptr;

TExeHtmlSite::TExeHtmlSite() : FZipFile(build::kArchivePassword) {}

TExeHtmlSite::TOpened TExeHtmlSite::Open(const std::string& exePath) {
  std::unique_ptr<TExeHtmlSite> site(new TExeHtmlSite());
  if (TOpenResult mapped = site->FFile.Open(exePath); !mapped.IsOk()) return {std::move(mapped), nullptr};
  // Read by position, as the archive's directory is: see TFileRange.
  const std::span<const std::uint8_t> file = site->FFile.Bytes();
  std::array<std::uint8_t, kPayloadTrailerSize> trailer{};
  // A file shorter than the trailer is not read, since the subtraction would wrap; the trailer
  // then stays zeroed and LocatePayload judges it.
  if (file.size() >= trailer.size()) site->FFile.Range(0).Read(file.size() - trailer.size(), trailer);
  const TPayload payload = LocatePayload(file, trailer);
  switch (payload.Status) {
    case TPayload::TStatus::NoMagic:
      return {TOpenResult::Failed(exePath + ": no publication payload (the file does not end with the TVNDATA trailer)"),
              nullptr};
    case TPayload::TStatus::BadLength:
      return {TOpenResult::Failed(exePath + ": the publication payload's length does not fit in the file"), nullptr};
    case TPayload::TStatus::Empty:
      return {TOpenResult::Empty(), nullptr};
    case TPayload::TStatus::Ok:
      break;
  }
  // FFile is declared before FZipFile and so destroyed after it, which keeps the mapped bytes
  // valid for as long as the archive reader exists.
  if (TOpenResult zip = site->FZipFile.Open(payload.Archive, site->FFile.Range(payload.ImageSize)); !zip.IsOk()) {
    return {TOpenResult::Failed(exePath + ": the publication payload is " + zip.Message()), nullptr};
  }
  site->LoadSettings();
  return {TOpenResult::Ok(), std::move(site)};
}

TExeHtmlSite::TOpened TExeHtmlSite::FromArchive(std::string archive) {
  std::unique_ptr<TExeHtmlSite> site(new TExeHtmlSite());
  site->FOwnedArchive = std::move(archive);
  // The span views the member, not the parameter, whose bytes were moved away. The site stays at
  // one heap address when its unique_ptr is moved, so even a short string stored inside the object
  // keeps its place.
  const std::span<const std::uint8_t> bytes(
      reinterpret_cast<const std::uint8_t*>(site->FOwnedArchive.data()), site->FOwnedArchive.size());
  if (TOpenResult zip = site->FZipFile.Open(bytes); !zip.IsOk()) return {std::move(zip), nullptr};
  site->LoadSettings();
  return {TOpenResult::Ok(), std::move(site)};
}

TExeHtmlSite::TOpened TExeHtmlSite::FromFolder(const std::string& folder, const std::string& root,
                                               std::string_view settingsText) {
  std::unique_ptr<TExeHtmlSite> site(new TExeHtmlSite());
  site->FFolder = std::make_unique<TFolderStore>();
  TOpenResult status = site->FFolder->Open(folder, root);
  if (!status.IsOk()) return {std::move(status), nullptr};
  // LoadSettings is not used here, so FProtected stays false whatever AppPassword holds.
  site->SetSettingsText(settingsText);
  return {TOpenResult::Ok(), std::move(site)};
}

const TPublicationStore& TExeHtmlSite::Store() const {
  if (FFolder) return *FFolder;
  return FZipFile;
}

void TExeHtmlSite::SetSettingsText(std::string_view settingsText) {
  FIniFile.SetStrings(TMemIniFile::LinesFromBytes(settingsText));
}

void TExeHtmlSite::LoadSettings() {
  // Whatever extraction yields is parsed: nothing at all (absent entry, wrong password) leaves
  // every setting at its default.
  TMemoryStream stream;
  FZipFile.ExtractToStream(kSettingsEntry, stream);
  FIniFile.SetStrings(TMemIniFile::LinesFromBytes(stream.View()));
  FProtected = TAccessPassword(TPublicationSettings::Read(FIniFile).AppPassword).Protects();
  FZipFile.SetSealed(FProtected);
}

TExtractResult TExeHtmlSite::Unlock(const TContentKey& key) {
  // The key must be set before the sealed entry is extracted, and it stays set when that fails;
  // another call replaces it.
  FZipFile.SetContentKey(key);
  const int index = FZipFile.FindFile(kProtectedSettingsEntry);
  if (index < 0) return TExtractResult::Absent;
  TMemoryStream stream;
  const TExtractResult result = FZipFile.Extract(index, stream);
  // Only a complete extraction is parsed, so partial output never replaces the clear settings.
  if (result == TExtractResult::Ok) FIniFile.SetStrings(TMemIniFile::LinesFromBytes(stream.View()));
  return result;
}

}  // namespace tolvane
