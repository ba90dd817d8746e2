/*
 * Picks a publication's icon from its archive and works out the size to draw it at. Candidates are
 * tried in a fixed order, and IconKind judges each by its bytes, so an entry's name decides only
 * when it is tried, not what type is reported.
 */
#include "Runtime/Core/PublicationIcon.h"

#include <algorithm>
#include <vector>

#include "Shared/Core/MemoryStream.h"

namespace tolvane {

std::string IconKind(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1A\n")) return ".png";
  // The length 4 is given because the signature begins with a NUL, which would end a plain literal
  // at once. Bytes 4 and 5 hold the image count, which must not be zero.
  if (bytes.size() >= 6 && bytes.starts_with(std::string_view("\0\0\1\0", 4)) && (bytes[4] != 0 || bytes[5] != 0)) {
    return ".ico";
  }
  // SVG is XML: look for its root element near the start (after a declaration, comments or a
  // doctype), not anywhere in the file.
  const std::string_view head = bytes.substr(0, 4096);
  const std::size_t svg = head.find("<svg");
  if (svg != std::string_view::npos && svg + 4 < head.size() &&
      std::string_view(" \t\r\n>/").find(head[svg + 4]) != std::string_view::npos) {
    return ".svg";
  }
  return "";
}

void WindowIconSize(int& width, int& height) {
  const int side = std::max(width, height);
  if (side <= kLargestIconSide) return;
  // side was fixed beforehand, so changing width does not disturb height: 1024 x 512 becomes 256 x
  // 128. For 1000 x 2 the height divides to 0 and is raised to 1.
  width = std::max(1, static_cast<int>(static_cast<long long>(width) * kLargestIconSide / side));
  height = std::max(1, static_cast<int>(static_cast<long long>(height) * kLargestIconSide / side));
}

std::optional<TPublicationIcon> FindPublicationIcon(const TZipReader& zip, const std::string& rootDir) {
  std::vector<std::string> names;
  for (const char* extension : {".svg", ".png", ".ico"}) names.push_back(kIconEntryStem + std::string(extension));
  const std::string prefix = rootDir.empty() ? "" : rootDir + "/";
  for (const char* extension : {".svg", ".png", ".ico"}) names.push_back(prefix + "favicon" + extension);
  for (const std::string& name : names) {
    const int index = zip.FindFile(name);
    if (index < 0) continue;
    TMemoryStream stream;
    // An unreadable or unrecognised entry does not end the search; the next name gets its turn.
    if (zip.Extract(index, stream) != TExtractResult::Ok) continue;
    std::string bytes(stream.View());
    std::string kind = IconKind(bytes);
    if (kind.empty()) continue;
    return TPublicationIcon{std::move(bytes), std::move(kind), zip.Name(index)};
  }
  return std::nullopt;
}

}  // namespace tolvane
