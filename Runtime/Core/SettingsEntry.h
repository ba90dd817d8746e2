// The names of the archive entries that hold a publication's settings. Both are never served to
// pages and are not site content; the runtime and the packer name them from here alone.
#pragma once

namespace tolvane {

// The settings: clear (under the archive password), or of a protected publication only what is
// shown before the password.
inline constexpr char kSettingsEntry[] = "tv-config";
// The sealed entry of a protected publication that holds its complete settings.
inline constexpr char kProtectedSettingsEntry[] = "tv-protected-config";

}  // namespace tolvane
