/*
 * Keeps the zoom in memory and reads the file lazily: reading and setting both go through one
 * cached level, and only a changed, usable level is written back.
 */
#include "Shared/Ui/Browser/ReaderState.h"

#include <glib.h>

#include <cmath>

#include "Shared/Ui/Browser/WebsiteData.h"
#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {
namespace {

constexpr char kGroup[] = "Reader";
constexpr char kZoomKey[] = "Zoom";

// Both ends count as usable: 0.25 and 5 pass, 5.5 and NaN do not.
bool UsableZoom(double level) {
  return std::isfinite(level) && level >= TReaderState::kMinZoom && level <= TReaderState::kMaxZoom;
}

}  // namespace

std::string TReaderState::FileName() {
  const std::string& folder = TWebsiteData::Folder();
  return folder.empty() ? std::string() : folder + "state.ini";
}

double TReaderState::Zoom() {
  if (FLoaded) return FZoom;
  // Set before the attempt, so a failed read is not repeated; a call before the folder is chosen
  // leaves the file unread for the whole run.
  FLoaded = true;
  const std::string file = FileName();
  if (file.empty()) return FZoom;
  g_autoptr(GKeyFile) keys = g_key_file_new();
  if (!g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) return FZoom;
  GError* error = nullptr;
  const double level = g_key_file_get_double(keys, kGroup, kZoomKey, &error);
  if (error) g_error_free(error);
  else if (UsableZoom(level)) FZoom = level;
  return FZoom;
}

void TReaderState::SetZoom(double level) {
  (void)Zoom();
  // The load above comes first, so level is compared with the kept one and no later read can
  // overwrite it.
  if (!UsableZoom(level) || level == FZoom) return;
  FZoom = level;
  const std::string file = FileName();
  if (file.empty()) return;
  // Starts empty, so the write replaces everything the file held.
  g_autoptr(GKeyFile) keys = g_key_file_new();
  g_key_file_set_double(keys, kGroup, kZoomKey, level);
  gsize length = 0;
  TGCharPtr text(g_key_file_to_data(keys, &length, nullptr));
  // A level that cannot be written is only not kept: the reader's page goes on as it is.
  g_file_set_contents_full(file.c_str(), text.get(), static_cast<gssize>(length),
                           G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
}

}  // namespace tolvane
