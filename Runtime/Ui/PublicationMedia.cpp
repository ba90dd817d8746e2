/*
 * Scans the archive's entry names, not their contents, and stops at the first one whose content
 * type is a media type.
 */
#include "Runtime/Ui/PublicationMedia.h"

#include <string>
#include <unordered_map>

#include "Shared/Core/TextRules.h"
#include "Shared/Ui/Scheme/SchemeResponse.h"

namespace tolvane {

bool HoldsMedia(const TZipReader& zip) {
  std::unordered_map<std::string, bool> byExtension;  // a site holds few kinds of file
  for (int i = 0; i < zip.Count(); ++i) {
    const std::string& name = zip.Name(i);
    const std::string_view extension = ExtensionOf(name);
    if (extension.empty()) continue;
    // The type is looked up once per extension: after "a.PNG", "b.png" finds the same key and
    // skips the lookup.
    const auto [at, fresh] = byExtension.try_emplace(AsciiLower(extension), false);
    if (fresh) {
      const std::string type = TSchemeResponse::ContentTypeFor(name);
      // Ogg's application type lacks the audio and video prefixes, so it is named separately.
      at->second = type.starts_with("audio/") || type.starts_with("video/") || type == "application/ogg";
    }
    if (at->second) return true;
  }
  return false;
}

}  // namespace tolvane
