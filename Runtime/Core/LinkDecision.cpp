/*
 * Sorts a navigation URL by scheme and extension, then finds the archive entry it names.
 * ParseExtensionList prepares the lists that DecideLink counts matches in, and FindLinkEntry takes
 * the ArchivePath that DecideLink filled in.
 */
#include "Runtime/Core/LinkDecision.h"

#include <algorithm>

#include "Runtime/Core/RequestResolver.h"
#include "Shared/Core/TextRules.h"

namespace tolvane {
namespace {

constexpr std::string_view kTvp = "tvp://";

// Removes every occurrence of "tvp://", ASCII letter case ignored.
std::string RemoveTvpPrefixes(const std::string& url) {
  std::string out;
  out.reserve(url.size());
  std::size_t pos = 0;
  while (pos < url.size()) {
    if (url.size() - pos >= kTvp.size() && SameAscii(std::string_view(url).substr(pos, kTvp.size()), kTvp)) {
      pos += kTvp.size();
    } else {
      out += url[pos++];
    }
  }
  return out;
}

}  // namespace

TArrayStrings ParseExtensionList(const std::string& setting) {
  TArrayStrings list = TStrUtils::ExplodeStrings(" ", setting);
  std::erase(list, std::string());
  return list;
}

TLinkDecision DecideLink(const std::string& url, const TArrayStrings& saveList,
                         const TArrayStrings& runList) {
  TLinkDecision link;
  link.IsTvp = url.size() >= kTvp.size() && SameAscii(std::string_view(url).substr(0, kTvp.size()), kTvp);
  // Both counts are still 0 here, so Handled() is false for other schemes.
  if (!link.IsTvp) return link;
  const std::string_view ext = ExtensionOf(url);
  // The empty check matters because substr(1) on an empty view throws.
  link.Extension = ext.empty() ? std::string() : std::string(ext.substr(1));
  link.ArchivePath = TStrUtils::RemoveSideSlashes(RemoveTvpPrefixes(url));
  link.SaveCount = static_cast<int>(std::count(saveList.begin(), saveList.end(), link.Extension));
  link.RunCount = static_cast<int>(std::count(runList.begin(), runList.end(), link.Extension));
  return link;
}

std::string FindLinkEntry(const TPublicationStore& zip, const TLinkDecision& link) {
  if (link.ArchivePath.empty()) return {};
  if (zip.FindFile(link.ArchivePath) >= 0) return link.ArchivePath;
  const std::string decoded = DecodeRequestText(link.ArchivePath);
  // An unchanged path is not looked up twice.
  if (!decoded.empty() && decoded != link.ArchivePath && zip.FindFile(decoded) >= 0) return decoded;
  return {};
}

}  // namespace tolvane
