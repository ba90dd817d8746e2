#include "Tools/Pack/SiteCheck.h"

#include <algorithm>
#include <memory>
#include <set>
#include <tuple>

#include "Runtime/Core/ExeHtmlSite.h"
#include "Runtime/Core/LinkDecision.h"
#include "Runtime/Core/PageTemplates.h"
#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Core/TvpUrl.h"
#include "Shared/Core/TextRules.h"
#include "Shared/Core/Utf.h"
#include "Tools/Pack/CssReferences.h"
#include "Tools/Pack/HtmlReferences.h"

namespace tolvane {
namespace {

constexpr char kConfigEntry[] = "tv-config";

bool IsStyleSheetPath(std::string_view path) {
  const std::string_view ext = ExtensionOf(path);
  return ext.size() == 4 && SameAscii(ext, ".css");
}

// The scheme of an absolute URL, lower case; empty for a relative reference.
std::string SchemeOf(std::string_view url) {
  const std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return "";
    scheme += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return scheme;
}

class TChecker {
public:
  TChecker(const TZipReader& zip, const TPublicationSettings& settings)
      : FZip(zip),
        FSettings(settings),
        FSaveList(ParseExtensionList(settings.ExtractFileExts)),
        FRunList(ParseExtensionList(settings.ExecuteFileExts)) {}

  TCheckReport Run() {
    CheckNames();
    CheckStartPage();
    const std::set<int> templates = TemplatesInUse();
    for (int i = 0; i < FZip.Count(); ++i) {
      const std::string& name = FZip.Name(i);
      // The settings entries are never served, by design.
      if (name == kConfigEntry || name == kProtectedSettingsEntry || name.ends_with("/")) continue;
      if (IsPagePath(name) && !templates.count(i)) CheckPage(i);
      if (IsStyleSheetPath(name)) CheckStyleSheet(i);
    }
    return std::move(FReport);
  }

private:
  void Add(TCheckFinding finding) {
    const auto key = std::make_tuple(finding.Kind, finding.Page, finding.Line, finding.Reference);
    if (!FSeen.insert(key).second) return;
    FReport.Findings.push_back(std::move(finding));
  }

  // Every entry must be reachable by the URL of its own name; an entry whose exact name a later
  // entry holds too is never served.
  void CheckNames() {
    for (int i = 0; i < FZip.Count(); ++i) {
      const std::string& name = FZip.Name(i);
      // The settings entries are never served, by design.
      if (name == kConfigEntry || name == kProtectedSettingsEntry || name.ends_with("/")) continue;
      const std::string url = TvpUrl(name);
      std::string path;
      const int found = FindRequestedEntry(FZip, url.substr(4), path);
      if (found == i) continue;
      if (found >= 0 && FZip.Name(found) == name) {
        Add({"shadowed", true, name, 0, "", FZip.Name(found),
             "\"" + name + "\" is never served: a later entry has the same name"});
      } else {
        Add({"unreachable", true, name, 0, "", path,
             "\"" + name + "\" cannot be reached by any URL (its name reads as \"" + path + "\" in a request)"});
      }
    }
  }

  void CheckStartPage() {
    if (FSettings.IndexPage.empty()) {
      Add({"start-page", true, "", 0, "", "", "no IndexPage is set: the publication opens a blank page"});
      return;
    }
    const std::string url = TvpPageUrl(FSettings.IndexPage);
    std::string path;
    if (FindRequestedEntry(FZip, url.substr(4), path) < 0) {
      Add({"start-page", true, "", 0, FSettings.IndexPage, path,
           "the start page \"" + FSettings.IndexPage + "\" names no entry"});
    }
  }

  // Pages that other pages include through markers are checked where they are included, since
  // their relative links are read from the including page.
  std::set<int> TemplatesInUse() {
    std::set<int> used;
    for (int i = 0; i < FZip.Count(); ++i) {
      if (!IsPagePath(FZip.Name(i))) continue;
      TMemoryStream stream;
      if (FZip.Extract(i, stream) != TExtractResult::Ok) continue;  // an empty page includes nothing
      for (const std::string& name : Markers(stream.View())) {
        const int index = FindPageInArchive(FZip, TemplatePath(FSettings.RootDirName, name));
        if (index >= 0 && index != i) used.insert(index);
      }
    }
    return used;
  }

  // The NAMEs of "<!--template:NAME-->" markers, letter case of the marker aside.
  static std::vector<std::string> Markers(std::string_view page) {
    std::vector<std::string> names;
    constexpr std::string_view open = "<!--template:";
    std::size_t pos = 0;
    while (pos < page.size()) {
      const auto it = std::search(page.begin() + static_cast<std::ptrdiff_t>(pos), page.end(), open.begin(), open.end(),
                                  [](char a, char b) { return (a | 0x20) == (b | 0x20) || a == b; });
      if (it == page.end()) break;
      const std::size_t start = static_cast<std::size_t>(it - page.begin()) + open.size();
      const std::size_t end = page.find("-->", start + 1);
      if (end == std::string_view::npos) break;
      names.emplace_back(page.substr(start, end - start));
      pos = end + 3;
    }
    return names;
  }

  void CheckPage(int index) {
    const std::string& name = FZip.Name(index);
    ++FReport.Pages;
    const std::string url = TvpUrl(name);
    const TResolvedRequest served = ResolveRequest(FZip, FSettings.RootDirName, url.substr(4));
    if (!served.Stream) return;  // unreachable names are reported apart
    if (!served.ErrorMessage.empty()) {
      Add({"unreadable", true, name, 0, "", name, served.ErrorMessage});
    }
    const std::string_view page = served.Stream->View();
    for (const std::string& marker : Markers(page)) {
      const std::string path = TemplatePath(FSettings.RootDirName, marker);
      const bool exists = FindPageInArchive(FZip, path) >= 0;
      Add({"template", true, name, 0, "<!--template:" + marker + "-->", path,
           exists ? "the template \"" + marker + "\" is still unexpanded (it includes itself, or the page grew too large)"
                  : "the template \"" + marker + "\" names no page (" + path + ")"});
    }
    const THtmlReferences refs = FindHtmlReferences(page);
    std::string base = url;
    if (!refs.Base.empty()) {
      const std::string resolved = ResolveReference(refs.Base, url);
      if (!resolved.empty()) base = resolved;
    }
    for (const THtmlReference& ref : refs.References) {
      CheckReference(name, ref.Line, ref.Url, base, ref.Navigation, ref.Where);
    }
  }

  void CheckStyleSheet(int index) {
    const std::string& name = FZip.Name(index);
    ++FReport.StyleSheets;
    TMemoryStream stream;
    const TExtractResult result = FZip.Extract(index, stream);
    if (result == TExtractResult::Empty) return;
    if (result != TExtractResult::Ok) {
      Add({"unreadable", true, name, 0, "", name, "\"" + name + "\" cannot be read: " + ToString(result)});
      return;
    }
    for (const TCssReference& ref : FindCssReferences(stream.View())) {
      CheckReference(name, ref.Line, ref.Url, TvpUrl(name), false, ref.Import ? "@import" : "url()");
    }
  }

  void CheckReference(const std::string& page, int line, const std::string& ref, const std::string& base,
                      bool navigation, const std::string& where) {
    const std::string written = UrlFromReference(ref);
    // An empty reference loads nothing new. A same-page link ("#top") counts like any other:
    // it is resolved against the base, as the engine resolves it.
    if (written.empty()) return;
    ++FReport.References;
    const std::string scheme = SchemeOf(written);
    if (!scheme.empty() && scheme != "tvp") {
      if (scheme == "javascript" || scheme == "data" || scheme == "about" || scheme == "blob") return;
      Add({"external", false, page, line, ref, written, "external (" + where + "): " + written});
      return;
    }
    const std::string url = ResolveReference(written, base);
    if (url.empty()) {
      Add({"broken", true, page, line, ref, "", "\"" + ref + "\" (" + where + ") is not a valid URL"});
      return;
    }
    if (navigation) {
      const TLinkDecision link = DecideLink(url, FSaveList, FRunList);
      if (link.Handled()) {
        const std::string entry = FindLinkEntry(FZip, link);
        if (entry.empty()) {
          Add({"broken", true, page, line, ref, link.ArchivePath,
               "\"" + ref + "\" (" + where + ") is taken over for " + (link.SaveCount ? "saving" : "running") +
                   " but names no entry"});
        } else {
          const bool save = link.SaveCount > 0;
          Add({save ? "saved" : "run", false, page, line, ref, entry,
               "\"" + ref + "\" is " + (save ? "offered for saving (ExtractFileExts)" : "copied and run (ExecuteFileExts)")});
        }
        return;
      }
    }
    std::string path;
    if (FindRequestedEntry(FZip, url.substr(url.find(':') + 1), path) >= 0) return;
    Add({"broken", true, page, line, ref, path,
         "\"" + ref + "\" (" + where + ") names no entry" + (path.empty() ? "" : " (" + path + ")")});
  }

  const TZipReader& FZip;
  const TPublicationSettings& FSettings;
  const TArrayStrings FSaveList;
  const TArrayStrings FRunList;
  TCheckReport FReport;
  std::set<std::tuple<std::string, std::string, int, std::string>> FSeen;
};

void AppendJsonString(std::string& out, std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = utf::NextCodePoint(text, pos);
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || utf::ReordersOrBreaksText(cp)) {
      // Also what a terminal would act on if the lines were shown there.
      out += "\\u";
      for (const int shift : {12, 8, 4, 0}) out += hex[(cp >> shift) & 15];
    } else if (cp == 0xFFFD && text.substr(start, pos - start) != "\xEF\xBF\xBD") {
      out += "\\ufffd";  // a byte that is not UTF-8
    } else {
      out += text.substr(start, pos - start);
    }
  }
  out += '"';
}

}  // namespace

bool TCheckReport::Broken() const {
  return std::any_of(Findings.begin(), Findings.end(), [](const TCheckFinding& f) { return f.Broken; });
}

TCheckReport CheckPublication(const TZipReader& zip, const TPublicationSettings& settings) {
  return TChecker(zip, settings).Run();
}

std::string ToJson(const TCheckFinding& f) {
  std::string out = "{\"kind\":";
  AppendJsonString(out, f.Kind);
  out += std::string(",\"broken\":") + (f.Broken ? "true" : "false") + ",\"page\":";
  AppendJsonString(out, f.Page);
  out += ",\"line\":" + std::to_string(f.Line) + ",\"reference\":";
  AppendJsonString(out, f.Reference);
  out += ",\"target\":";
  AppendJsonString(out, f.Target);
  out += ",\"message\":";
  AppendJsonString(out, f.Message);
  out += "}";
  return out;
}

}  // namespace tolvane
