#include "Runtime/Core/LinkDecision.h"

#include <algorithm>

#include "Runtime/Core/RequestResolver.h"
#include "Shared/Core/TextRules.h"

namespace tolvane {
namespace {

constexpr std::string_view kTvp = "tvp://";

// The path of a URL's text as written: up to its first "?" or "#", side slashes off.
std::string PathPartOf(const std::string& requestText) {
  return TStrUtils::RemoveSideSlashes(requestText.substr(0, requestText.find_first_of("?#")));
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
  if (!link.IsTvp) return link;
  link.RequestText = url.substr(url.find(':') + 1);
  // The extension is read before any decoding: an escape that is malformed still leaves a link
  // to a listed file taken over (it names no entry, so nothing happens) rather than shown.
  const std::string path = PathPartOf(link.RequestText);
  const std::string_view ext = ExtensionOf(path);
  link.Extension = ext.empty() ? std::string() : std::string(ext.substr(1));
  link.ArchivePath = RequestPath(link.RequestText);
  link.SaveCount = static_cast<int>(std::count(saveList.begin(), saveList.end(), link.Extension));
  link.RunCount = static_cast<int>(std::count(runList.begin(), runList.end(), link.Extension));
  return link;
}

std::string FindLinkEntry(const TPublicationStore& zip, const TLinkDecision& link) {
  if (!link.IsTvp) return {};
  std::string path;
  return FindRequestedEntry(zip, link.RequestText, path) >= 0 ? path : std::string();
}

}  // namespace tolvane
