/*
 * Opens a publication program and derives the texts that name it. A program that cannot be opened
 * throws, while a start page that is unset, not found or not a page just gives an empty
 * description; a found description is folded by OneLine.
 */
#include "Tools/Pack/PublicationLabels.h"

#include <stdexcept>
#include <system_error>

#include "Runtime/Core/PageTemplates.h"
#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Core/TvpUrl.h"
#include "Tools/Pack/HtmlReferences.h"

namespace tolvane {

namespace fs = std::filesystem;

std::unique_ptr<TExeHtmlSite> OpenPublicationProgram(const std::string& path) {
  std::error_code ec;
  // With ec given, a failed lookup does not throw its own exception but counts as a missing file.
  if (!fs::exists(path, ec)) throw std::runtime_error(path + " does not exist");
  TExeHtmlSite::TOpened opened = TExeHtmlSite::Open(path);
  if (opened.Status.Code() == TOpenResult::TCode::Empty) {
    throw std::runtime_error(path + " is the runtime without a publication (its payload is empty)");
  }
  if (!opened.Status.IsOk()) throw std::runtime_error(opened.Status.Message());
  return std::move(opened.Site);
}

std::string OneLine(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed and count
    // as blanks.
    const bool blank = static_cast<unsigned char>(c) <= 0x20;
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string StartPageDescription(const TZipReader& zip, const TPublicationSettings& settings) {
  if (settings.IndexPage.empty()) return "";
  const TResolvedRequest page = ResolveRequest(zip, settings.RootDirName, TvpPageUrl(settings.IndexPage).substr(4));
  if (!page.Stream || !IsPagePath(page.Path)) return "";
  return OneLine(FindHtmlReferences(page.Stream->View()).Description);
}

std::string NameFromFile(const fs::path& program) {
  const std::string file = program.filename().string();
  // "guide.v2.bin" gives "guide"; without a full stop, find returns npos and substr keeps the
  // whole name. ".guide" gives an empty name, so the full file name is returned instead.
  const std::string name = file.substr(0, file.find('.'));
  return name.empty() ? file : name;
}

}  // namespace tolvane
