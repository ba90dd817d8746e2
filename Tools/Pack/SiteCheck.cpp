#include "Tools/Pack/SiteCheck.h"

#include <libxml/parser.h>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <tuple>
#include <unordered_map>

#include "Runtime/Core/ExeHtmlSite.h"
#include "Runtime/Core/LinkDecision.h"
#include "Runtime/Core/PageTemplates.h"
#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Core/SettingsEntry.h"
#include "Runtime/Core/TvpUrl.h"
#include "Shared/Core/TextRules.h"
#include "Shared/Core/Utf.h"
#include "Tools/Pack/CssReferences.h"
#include "Tools/Pack/EntryTexts.h"
#include "Tools/Pack/PackProgress.h"
#include "Tools/Pack/ToolIo.h"
#include "Tools/Pack/HtmlReferences.h"
#include "Tools/Pack/ReferenceValues.h"
#include "Tools/Pack/SharedMemo.h"

namespace tolvane {
namespace {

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

// A "<!--template:NAME-->" marker of a page's own text, letter case of the marker aside.
struct TMarker {
  std::string Name;
  int Line = 1;
};

// Where open ("<!--" and letters) first stands in page from pos on, letter case ignored, or the
// page's end. The comment's start has no letters: it is searched as it is, which is quick.
std::string_view::const_iterator FindIgnoringCase(std::string_view page, std::size_t pos, std::string_view open) {
  constexpr std::string_view comment = "<!--";
  for (std::size_t at = page.find(comment, pos); at != std::string_view::npos; at = page.find(comment, at + 1)) {
    if (page.size() - at >= open.size() &&
        std::equal(open.begin() + comment.size(), open.end(), page.begin() + static_cast<std::ptrdiff_t>(at + comment.size()),
                   [](char a, char b) { return AsciiLower(a) == AsciiLower(b); }))
      return page.begin() + static_cast<std::ptrdiff_t>(at);
  }
  return page.end();
}

std::vector<TMarker> Markers(std::string_view page) {
  std::vector<TMarker> markers;
  constexpr std::string_view open = "<!--template:";
  std::size_t pos = 0, counted = 0;
  int line = 1;
  while (pos < page.size()) {
    const auto it = FindIgnoringCase(page, pos, open);
    if (it == page.end()) break;
    const std::size_t at = static_cast<std::size_t>(it - page.begin());
    line += static_cast<int>(std::count(page.begin() + static_cast<std::ptrdiff_t>(counted), it, '\n'));
    counted = at;
    const std::size_t start = at + open.size();
    const std::size_t end = page.find("-->", start + 1);
    if (end == std::string_view::npos) break;
    markers.push_back({std::string(page.substr(start, end - start)), line});
    pos = end + 3;
  }
  return markers;
}

// Whether the page holds the start of a marker in any letter case: what is served of it may
// then differ from what was written.
bool HasMarkerStart(std::string_view page) {
  constexpr std::string_view open = "<!--template";
  return FindIgnoringCase(page, 0, open) != page.end();
}

// Names of a list for a message: a few, then a count.
std::string NameList(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < 5; ++i) text += (i ? ", " : "") + names[i];
  if (names.size() > 5) text += " and " + std::to_string(names.size() - 5) + " more";
  return text;
}

class TChecker {
public:
  TChecker(const TPublicationStore& store, const std::vector<std::string>& names, const TPublicationSettings& settings,
           const TCheckOptions& options, std::vector<int> sameDataAs)
      : FStore(store),
        FNames(names),
        FSettings(settings),
        FOptions(options),
        FSameDataAs(std::move(sameDataAs)),
        FSaveList(ParseExtensionList(settings.ExtractFileExts)),
        FRunList(ParseExtensionList(settings.ExecuteFileExts)) {}

  TCheckReport Run() {
    std::vector<int> items;
    std::vector<TCheckFinding> overlapping;
    for (int i = 0; i < static_cast<int>(FNames.size()); ++i) {
      const std::string& name = FNames[static_cast<std::size_t>(i)];
      // The entries only the program reads (settings, search index) are never served, by design.
      if (IsPrivateEntry(name) || name.ends_with("/")) continue;
      if (!IsPagePath(name) && !IsStyleSheetPath(name)) continue;
      if (const int first = SameDataAs(i); first >= 0) {
        overlapping.push_back({"overlapping", false, name, 0, "", FNames[static_cast<std::size_t>(first)],
                               "\"" + name + "\" shares its stored bytes with \"" + FNames[static_cast<std::size_t>(first)] +
                                   "\": those bytes are read once, as that entry"});
        continue;
      }
      items.push_back(i);
    }

    // Every page and style sheet once, its references checked against its own address: those
    // the feeds bring as they come (the first to bring one), the others read here.
    std::vector<TItem> results(items.size());
    const auto taken = std::make_unique<std::atomic<bool>[]>(items.size());
    // The pages no feed brings (the packing reads them in pieces, or brought them before the
    // check was ready) are read here at once, while the feeds run, instead of after them: on a
    // large site they were the check's last stretch.
    std::vector<std::size_t> unfed;  // positions in items
    if (!FOptions.Feeds.empty()) {
      for (std::size_t k = 0; k < items.size(); ++k) {
        const auto i = static_cast<std::size_t>(items[k]);
        if (i < FOptions.Sizes.size() && FOptions.Sizes[i] > FOptions.FedUpTo) {
          unfed.push_back(k);
          taken[k] = true;
        }
      }
    }
    const auto readHere = [&](const std::vector<std::size_t>& which) {  // positions in items
      std::vector<int> entries;
      entries.reserve(which.size());
      for (const std::size_t k : which) entries.push_back(items[k]);
      TEntryTextOptions textOptions = TextOptions();
      if (!FOptions.Sizes.empty()) {
        const auto size = [&](std::size_t j) {
          const auto i = static_cast<std::size_t>(entries[j]);
          return i < FOptions.Sizes.size() ? FOptions.Sizes[i] : 0;
        };
        textOptions.Order.resize(entries.size());
        std::iota(textOptions.Order.begin(), textOptions.Order.end(), std::size_t{0});
        std::stable_sort(textOptions.Order.begin(), textOptions.Order.end(),
                         [&](std::size_t a, std::size_t b) { return size(a) > size(b); });
      }
      ForEachEntryText(FStore, entries, textOptions, [&](std::size_t j, TEntryText& text) {
        results[which[j]] = CheckItem(entries[j], text.Text, text.Result, text.TooLarge, nullptr);
      });
    };
    struct TClose {
      const std::vector<TCheckPageFeed*>& Feeds;
      ~TClose() {
        for (TCheckPageFeed* feed : Feeds) feed->Close();
      }
    } close{FOptions.Feeds};
    if (!FOptions.Feeds.empty()) {
      auto itemOf = std::make_shared<std::vector<std::ptrdiff_t>>(FNames.size(), -1);
      for (std::size_t k = 0; k < items.size(); ++k) (*itemOf)[static_cast<std::size_t>(items[k])] = static_cast<std::ptrdiff_t>(k);
      for (std::size_t f = 0; f < FOptions.Feeds.size(); ++f) {
        // A page that needs a parse is left to the last feed, whose parse the search index
        // reads anyway; the others' parse would be one more.
        const bool last = f + 1 == FOptions.Feeds.size();
        const std::vector<TStoreEntry> passed = FOptions.Feeds[f]->Attach([this, itemOf, last, &results, &taken](const TStoreEntry& entry, std::string_view written,
                                                                                                                 TExtractResult result,
                                                                                                                 const TPageListener::TParse& parse) {
          const auto at = static_cast<std::size_t>(entry.Index);
          if (entry.Index < 0 || at >= FNames.size() || FNames[at] != entry.Name || (*itemOf)[at] < 0) return parse(nullptr);
          const auto k = static_cast<std::size_t>((*itemOf)[at]);
          if (taken[k].load()) return parse(nullptr);
          const bool unreadable = result != TExtractResult::Ok && result != TExtractResult::Empty;
          const bool tooLarge = written.size() > FOptions.MaxPageBytes;
          // What is served of a page holding a marker is not what was written: the check reads
          // it as written, before parse makes it what is served.
          const bool asWritten = !IsPagePath(entry.Name) || HasMarkerStart(written);
          const bool sound = FOptions.FaultsOnly && !unreadable && !tooLarge && !asWritten && AllSound(written, TvpUrl(entry.Name));
          if (!last && !unreadable && !tooLarge && !asWritten && !sound) return parse(nullptr);
          if (taken[k].exchange(true)) return parse(nullptr);
          TPageText text;
          if (unreadable || tooLarge) {
            text = parse(nullptr);
            results[k] = CheckItem(entry.Index, {}, result, !unreadable, nullptr);
          } else if (asWritten || sound) {
            const THtmlReferences none;
            results[k] = CheckItem(entry.Index, written, result, false, asWritten ? nullptr : &none);
            text = parse(nullptr);
          } else {
            THtmlReferenceReader references;
            text = parse(&references);
            const THtmlReferences refs = references.Take();
            results[k] = CheckItem(entry.Index, written, result, false, &refs);
          }
          return text;
        });
        // The pages the last feed brought before the check was ready are read here with the unfed.
        for (const TStoreEntry& entry : last ? passed : std::vector<TStoreEntry>{}) {
          const auto at = static_cast<std::size_t>(entry.Index);
          if (entry.Index < 0 || at >= FNames.size() || FNames[at] != entry.Name || (*itemOf)[at] < 0) continue;
          const auto k = static_cast<std::size_t>((*itemOf)[at]);
          if (!taken[k].exchange(true)) unfed.push_back(k);
        }
      }
    }
    readHere(unfed);
    CheckNames();
    CheckStartPage();
    for (TCheckFinding& f : overlapping) Add(std::move(f));
    for (TCheckPageFeed* feed : FOptions.Feeds) {
      feed->WaitDone();
      feed->Close();
    }

    std::vector<std::size_t> unread;  // positions in items
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (!taken[k]) unread.push_back(k);
    }
    readHere(unread);

    // Which pages templates are, and the pages (not templates themselves) that include each.
    std::map<int, std::size_t> itemOf;
    for (std::size_t k = 0; k < items.size(); ++k) itemOf[items[k]] = k;
    std::vector<std::vector<std::size_t>> includes(items.size());
    std::set<std::size_t> templates;
    for (std::size_t k = 0; k < items.size(); ++k) {
      for (const int target : results[k].Includes) {
        const auto it = itemOf.find(target);
        if (it == itemOf.end() || it->first == items[k]) continue;
        includes[k].push_back(it->second);
        templates.insert(it->second);
      }
    }
    std::map<std::size_t, std::vector<std::size_t>> includedBy;  // template -> including pages
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (templates.count(k)) continue;
      std::set<std::size_t> seen;
      std::vector<std::size_t> todo = includes[k];
      while (!todo.empty()) {
        const std::size_t t = todo.back();
        todo.pop_back();
        if (!seen.insert(t).second) continue;
        includedBy[t].push_back(k);
        todo.insert(todo.end(), includes[t].begin(), includes[t].end());
      }
    }
    // A template that comes back to itself through others grows the page until the runtime's
    // bounds stop it, its markers left in place.
    for (const std::size_t t : templates) {
      std::set<std::size_t> seen;
      std::vector<std::size_t> todo = includes[t];
      bool loops = false;
      while (!todo.empty() && !loops) {
        const std::size_t u = todo.back();
        todo.pop_back();
        loops = u == t;
        if (seen.insert(u).second) todo.insert(todo.end(), includes[u].begin(), includes[u].end());
      }
      const std::string& name = FNames[static_cast<std::size_t>(items[t])];
      if (loops) {
        results[t].Own.push_back({"template", true, name, 0, "", name,
                                  "the template \"" + name + "\" includes itself through other templates and stays unexpanded"});
      }
    }
    for (std::size_t k = 0; k < items.size(); ++k) {
      TItem& item = results[k];
      FReport.References += item.References;
      if (item.Page) ++FReport.Pages;
      else ++FReport.StyleSheets;
      for (TCheckFinding& f : item.Own) Add(std::move(f));
      // A template's links are read from the pages that include it: checked below.
      if (!templates.count(k) || !includedBy.count(k)) {
        for (TCheckFinding& f : item.Refs) Add(std::move(f));
      }
    }
    CheckTemplates(items, results, includedBy);
    return std::move(FReport);
  }

private:
  struct TItem {
    bool Page = false;
    std::vector<TCheckFinding> Own;   // faults of the file itself and of its markers
    std::vector<TCheckFinding> Refs;  // its references, against its own address
    std::vector<int> Includes;        // entries its markers name
    std::string Base;                 // the address its relative references resolve against
    int References = 0;
  };

  TEntryTextOptions TextOptions() const {
    TEntryTextOptions options;
    options.MaxBytes = FOptions.MaxPageBytes;
    options.Workers = FOptions.Workers;
    options.ConcurrentOpen = FOptions.ConcurrentOpen;
    options.Cancel = FOptions.Cancel;
    return options;
  }

  int SameDataAs(int index) const {
    return index < static_cast<int>(FSameDataAs.size()) ? FSameDataAs[static_cast<std::size_t>(index)] : -1;
  }

  // Runs on a worker thread: reads only the store's lookups and the item's own text. parsed:
  // the page's references when its parse was read already.
  TItem CheckItem(int index, std::string_view text, TExtractResult result, bool tooLarge, const THtmlReferences* parsed) {
    const std::string& name = FNames[static_cast<std::size_t>(index)];
    TItem item;
    item.Page = IsPagePath(name);
    item.Base = TvpUrl(name);
    if (tooLarge) {
      item.Own.push_back({"too-large", true, name, 0, "", name,
                          "\"" + name + "\" is larger than " + FormatBytes(FOptions.MaxPageBytes) +
                              " and was not checked (--max-size raises the limit)"});
      return item;
    }
    if (result != TExtractResult::Ok && result != TExtractResult::Empty) {
      item.Own.push_back({"unreadable", true, name, 0, "", name, "\"" + name + "\" cannot be read: " + ToString(result)});
    }
    if (!item.Page) {
      for (const TCssReference& ref : FindCssReferences(text)) {
        item.References += CheckReference(item.Refs, name, ref.Line, ref.Url, item.Base, false, ref.Import ? "@import" : "url()");
      }
      return item;
    }
    for (const TMarker& marker : Markers(text)) {
      const std::string path = TemplatePath(FSettings.RootDirName, marker.Name);
      const int found = FindPageInArchive(FStore, path);
      if (found == index) {
        item.Own.push_back({"template", true, name, marker.Line, "<!--template:" + marker.Name + "-->", path,
                            "the template \"" + marker.Name + "\" includes itself and stays unexpanded"});
      } else if (found < 0) {
        item.Own.push_back({"template", true, name, marker.Line, "<!--template:" + marker.Name + "-->", path,
                            "the template \"" + marker.Name + "\" names no page (" + path + ")"});
      } else {
        item.Includes.push_back(found);
      }
    }
    // Pack wants the faults only, which most pages have none of.
    if (!parsed && FOptions.FaultsOnly && AllSound(text, item.Base)) return item;
    THtmlReferences own;
    if (!parsed) {
      own = FindHtmlReferences(text);
      parsed = &own;
    }
    const THtmlReferences& refs = *parsed;
    if (!refs.Base.empty()) {
      const std::string resolved = ResolveReference(refs.Base, item.Base);
      if (!resolved.empty()) item.Base = resolved;
    }
    for (const THtmlReference& ref : refs.References) {
      item.References += CheckReference(item.Refs, name, ref.Line, ref.Url, item.Base, ref.Navigation, ref.Where);
    }
    return item;
  }

  // A template's references, read from its own file, checked as each page that includes it
  // serves them; a finding is reported once, at the template's line, naming those pages.
  void CheckTemplates(const std::vector<int>& items, const std::vector<TItem>& results,
                      const std::map<std::size_t, std::vector<std::size_t>>& includedBy) {
    std::vector<int> entries;
    std::vector<std::size_t> ks;
    for (const auto& [k, pages] : includedBy) {
      entries.push_back(items[k]);
      ks.push_back(k);
    }
    std::vector<std::vector<TCheckFinding>> found(entries.size());
    ForEachEntryText(FStore, entries, TextOptions(), [&](std::size_t j, TEntryText& text) {
      if (text.TooLarge || text.Text.empty()) return;  // reported in the first reading
      const std::string& name = FNames[static_cast<std::size_t>(entries[j])];
      const THtmlReferences refs = FindHtmlReferences(text.Text);
      // Findings alike but for the including page, in the order first met.
      std::vector<TCheckFinding> merged;
      std::map<std::tuple<std::string, int, std::string>, std::size_t> at;
      for (const std::size_t page : includedBy.at(ks[j])) {
        std::vector<TCheckFinding> here;
        for (const THtmlReference& ref : refs.References) {
          CheckReference(here, name, ref.Line, ref.Url, results[page].Base, ref.Navigation, ref.Where);
        }
        for (TCheckFinding& f : here) {
          const auto key = std::make_tuple(f.Kind, f.Line, f.Reference);
          const auto it = at.find(key);
          if (it == at.end()) {
            at[key] = merged.size();
            f.IncludedBy.push_back(FNames[static_cast<std::size_t>(items[page])]);
            merged.push_back(std::move(f));
          } else {
            merged[it->second].IncludedBy.push_back(FNames[static_cast<std::size_t>(items[page])]);
          }
        }
      }
      for (TCheckFinding& f : merged) f.Message += " (in the template, as included by " + NameList(f.IncludedBy) + ")";
      found[j] = std::move(merged);
    });
    for (std::vector<TCheckFinding>& list : found) {
      for (TCheckFinding& f : list) Add(std::move(f));
    }
  }

  void Add(TCheckFinding finding) {
    if (FOptions.FaultsOnly && !finding.Broken) return;
    const auto key = std::make_tuple(finding.Kind, finding.Page, finding.Line, finding.Reference);
    if (!FSeen.insert(key).second) return;
    FReport.Findings.push_back(std::move(finding));
  }

  // Every entry must be reachable by the URL of its own name; an entry whose exact name a later
  // entry holds too is never served.
  void CheckNames() {
    for (int i = 0; i < static_cast<int>(FNames.size()); ++i) {
      const std::string& name = FNames[static_cast<std::size_t>(i)];
      // The entries only the program reads (settings, search index) are never served, by design.
      if (IsPrivateEntry(name) || name.ends_with("/")) continue;
      const std::string url = TvpUrl(name);
      std::string path;
      const int found = FindRequestedEntry(FStore, url.substr(4), path);
      if (found == i) continue;
      const std::string other = found >= 0 ? FNames[static_cast<std::size_t>(found)] : std::string();
      if (found >= 0 && other == name) {
        Add({"shadowed", true, name, 0, "", other, "\"" + name + "\" is never served: a later entry has the same name"});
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
    if (FindRequestedEntry(FStore, url.substr(4), path) < 0) {
      Add({"start-page", true, "", 0, FSettings.IndexPage, path,
           "the start page \"" + FSettings.IndexPage + "\" names no entry"});
    }
  }

  // What a resolved address leads to, the same for every reference to it.
  struct TTarget {
    enum class TKind : std::uint8_t { Entry,
                                      Case,              // Name: the entry, found only with letter case ignored
                                      NoEntry,           // Name: the archive path it asks for
                                      TakenOverNoEntry,  // Name: the archive path; Saving or running
                                      Saved,             // Name: the entry
                                      Run };
    TKind Kind = TKind::Entry;
    std::string Name;
    bool Saving = false;
  };

  // What a reference leads to, before it is told as a finding.
  struct TOutcome {
    enum class TKind : std::uint8_t { Nothing,  // empty: loads nothing
                                      Ignored,  // javascript:, data: and the like
                                      OwnDisk,  // file: or a drive letter
                                      External,
                                      Invalid,
                                      Resolved };
    TKind Kind = TKind::Nothing;
    TTarget Target = {};  // Resolved
    static bool Broken(TKind kind, TTarget::TKind target) {
      return kind == TKind::OwnDisk || kind == TKind::Invalid ||
             (kind == TKind::Resolved && (target == TTarget::TKind::NoEntry || target == TTarget::TKind::TakenOverNoEntry));
    }
  };

  // Runs on worker threads: touches only out and the store's lookups. False for a reference
  // that loads nothing (empty).
  bool CheckReference(std::vector<TCheckFinding>& out, const std::string& page, int line, const std::string& ref,
                      const std::string& base, bool navigation, const std::string& where) const {
    const TBrief brief = BriefOf(ref, base, FolderKey(base));
    const TBrief::TSide side = navigation ? brief.Followed : brief.Loaded;
    if (side.Kind == TOutcome::TKind::Nothing) return false;
    if (side.Kind == TOutcome::TKind::Ignored || (side.Kind == TOutcome::TKind::External && FOptions.FaultsOnly) ||
        (side.Kind == TOutcome::TKind::Resolved && side.Target == TTarget::TKind::Entry))
      return true;
    // A finding to tell, with the names it needs, worked out again: findings are few beside
    // the references.
    const TOutcomes both = FindOutcomes(ref, base);
    const TOutcome& outcome = navigation ? both.Followed : both.Loaded;
    switch (outcome.Kind) {
      case TOutcome::TKind::Nothing: return false;
      case TOutcome::TKind::Ignored: return true;
      case TOutcome::TKind::OwnDisk:
        out.push_back({"broken", true, page, line, ref, UrlFromReference(ref),
                       "\"" + ref + "\" (" + where + ") names a file on this computer: no reader can follow it (link to the page in the site instead)"});
        return true;
      case TOutcome::TKind::External:
        if (!FOptions.FaultsOnly) {
          const std::string written = UrlFromReference(ref);
          out.push_back({"external", false, page, line, ref, written, "external (" + where + "): " + written});
        }
        return true;
      case TOutcome::TKind::Invalid:
        out.push_back({"broken", true, page, line, ref, "", "\"" + ref + "\" (" + where + ") is not a valid URL"});
        return true;
      case TOutcome::TKind::Resolved: break;
    }
    const TTarget& target = outcome.Target;
    switch (target.Kind) {
      case TTarget::TKind::Entry: break;
      case TTarget::TKind::TakenOverNoEntry:
        out.push_back({"broken", true, page, line, ref, target.Name,
                       "\"" + ref + "\" (" + where + ") is taken over for " + (target.Saving ? "saving" : "running") +
                           " but names no entry"});
        break;
      case TTarget::TKind::Saved:
      case TTarget::TKind::Run: {
        const bool save = target.Kind == TTarget::TKind::Saved;
        out.push_back({save ? "saved" : "run", false, page, line, ref, target.Name,
                       "\"" + ref + "\" is " +
                           (save ? "offered for saving (ExtractFileExts)" : "copied and run (ExecuteFileExts)")});
        break;
      }
      case TTarget::TKind::Case:
        out.push_back({"case", false, page, line, ref, target.Name,
                       "\"" + ref + "\" (" + where + ") works here only because letter case is ignored: the file is \"" +
                           target.Name + "\" (a web server would not find it)"});
        break;
      case TTarget::TKind::NoEntry:
        out.push_back({"broken", true, page, line, ref, target.Name,
                       "\"" + ref + "\" (" + where + ") names no entry" + (target.Name.empty() ? "" : " (" + target.Name + ")")});
        break;
    }
    return true;
  }

  // Pack's count only: true when no value of the page that could be a reference (found
  // without a parse) is broken, so that the page holds no broken reference and needs no parse.
  // Runs on worker threads.
  bool AllSound(std::string_view text, const std::string& base) const {
    // Other text is read by the encoding it declares, and its values are not its bytes.
    if (!utf::IsValidUtf8(text)) return false;
    TReferenceValues values;
    if (!FindReferenceValues(text, values)) return false;
    const std::string_view folder = FolderKey(base);
    for (const std::string_view url : values.Urls) {
      // Whether the element makes it a link the reader follows is not known here: both ways.
      if (!Sound(url, base, folder, true)) return false;
    }
    for (const std::string_view srcset : values.Srcsets) {
      if (srcset.find('&') != std::string_view::npos) return false;
      for (const std::string& url : SrcsetUrls(srcset)) {
        if (!Sound(url, base, folder, false)) return false;
      }
    }
    for (const std::string_view style : values.Styles) {
      if (style.find('&') != std::string_view::npos) return false;
      for (const TCssReference& ref : FindCssReferences(style)) {
        if (!Sound(ref.Url, base, folder, false)) return false;
      }
    }
    return true;
  }

  // False when value may be broken, read as a link too when navigation.
  bool Sound(std::string_view value, const std::string& base, std::string_view folder, bool navigation) const {
    if (const std::size_t amp = value.find('&'); amp != std::string_view::npos) {
      // A character reference may stand for anything, but not for the scheme written before
      // it: a link to another site stays one, and another site's link is never broken here.
      const std::string scheme = SchemeOf(UrlFromReference(value.substr(0, amp)));
      return scheme.size() > 1 && scheme != "tvp" && scheme != "file";
    }
    const TBrief brief = BriefOf(value, base, folder);
    return !brief.Loaded.Broken() && !(navigation && brief.Followed.Broken());
  }

  // Both ways a reference is read: as a link the reader follows (the settings may take it
  // over), or as something the page loads.
  struct TOutcomes {
    TOutcome Followed, Loaded;
  };

  // The outcomes without the names a finding tells, as kept for every reference: a few bytes,
  // for hundreds of thousands of them.
  struct TBrief {
    struct TSide {
      TOutcome::TKind Kind = TOutcome::TKind::Nothing;
      TTarget::TKind Target = TTarget::TKind::Entry;
      bool Broken() const { return TOutcome::Broken(Kind, Target); }
    };
    TSide Followed, Loaded;
  };

  // What a relative path's outcome depends on: the base's folder, or the whole base when it
  // has a query or fragment of its own (a <base> may give one).
  static std::string_view FolderKey(std::string_view base) {
    if (std::any_of(base.begin(), base.end(), [](char c) { return c == '?' || c == '#'; })) return base;
    return base.substr(0, base.rfind('/') + 1);
  }

  // The outcomes of ref on a page at base in brief, worked out once for all references written alike:
  // a relative path depends on the base's folder only (folder: FolderKey(base)), so the pages
  // of one folder share them (a generated site repeats its neighbours' links by the thousand).
  // Runs on worker threads.
  TBrief BriefOf(std::string_view ref, const std::string& base, std::string_view folder) const {
    const auto first = std::find_if(ref.begin(), ref.end(), [](char c) { return static_cast<unsigned char>(c) > 0x20; });
    if (first == ref.end()) return {};  // an empty reference loads nothing new
    // "#top" and "?q" are the page's own address with something of its own.
    const bool ownAddress = *first == '#' || *first == '?';
    thread_local std::string key;  // no allocation for each of millions of references
    key.assign(ownAddress ? std::string_view(base) : folder);
    key += '\0';
    key += ref;
    return FOutcomes.Get(key, [&] {
      const TOutcomes both = FindOutcomes(std::string(ref), base);
      return TBrief{{both.Followed.Kind, both.Followed.Target.Kind}, {both.Loaded.Kind, both.Loaded.Target.Kind}};
    });
  }

  TOutcomes FindOutcomes(const std::string& ref, const std::string& base) const {
    const std::string written = UrlFromReference(ref);
    // An empty reference loads nothing new. A same-page link ("#top") counts like any other:
    // it is resolved against the base, as the engine resolves it.
    if (written.empty()) return {};
    const std::string scheme = SchemeOf(written);
    const auto same = [](TOutcome::TKind kind) { return TOutcomes{{kind}, {kind}}; };
    // file: and drive letters (C:\...) name the author's own disk: they work only there.
    if (scheme == "file" || scheme.size() == 1 || written.starts_with("%5C%5C") || ref.starts_with("\\\\"))
      return same(TOutcome::TKind::OwnDisk);
    if (!scheme.empty() && scheme != "tvp") {
      if (scheme == "javascript" || scheme == "data" || scheme == "about" || scheme == "blob") return same(TOutcome::TKind::Ignored);
      return same(TOutcome::TKind::External);
    }
    const std::string url = ResolveReference(written, base);
    if (url.empty()) return same(TOutcome::TKind::Invalid);
    return {{TOutcome::TKind::Resolved, TargetOf(url, true)}, {TOutcome::TKind::Resolved, TargetOf(url, false)}};
  }

  // Worked out once for each address and kind of reference (a navigation may be taken over):
  // the pages of a generated site repeat their neighbours' links by the thousand. The
  // fragment is no part of what a request asks for. Runs on worker threads.
  TTarget TargetOf(const std::string& url, bool navigation) const {
    std::string key = url.substr(0, url.find('#'));
    key += navigation ? 'n' : 'r';
    return FTargets.Get(key, [&] { return FindTarget(url, navigation); });
  }

  TTarget FindTarget(const std::string& url, bool navigation) const {
    if (navigation) {
      const TLinkDecision link = DecideLink(url, FSaveList, FRunList);
      if (link.Handled()) {
        const std::string entry = FindLinkEntry(FStore, link);
        if (entry.empty()) return {TTarget::TKind::TakenOverNoEntry, link.ArchivePath, link.SaveCount > 0};
        return {link.SaveCount > 0 ? TTarget::TKind::Saved : TTarget::TKind::Run, entry};
      }
    }
    std::string path;
    if (const int found = FindRequestedEntry(FStore, url.substr(url.find(':') + 1), path); found >= 0) {
      // Found only because letter case is ignored here; a web server would not find it.
      const std::string& name = FNames[static_cast<std::size_t>(found)];
      if (name != path && SameAscii(name, path)) return {TTarget::TKind::Case, name};
      return {};
    }
    return {TTarget::TKind::NoEntry, path};
  }

  const TPublicationStore& FStore;
  const std::vector<std::string>& FNames;
  const TPublicationSettings& FSettings;
  const TCheckOptions FOptions;
  const std::vector<int> FSameDataAs;
  const TArrayStrings FSaveList;
  const TArrayStrings FRunList;
  TCheckReport FReport;
  std::set<std::tuple<std::string, std::string, int, std::string>> FSeen;
  mutable TSharedMemo<TTarget> FTargets;
  mutable TSharedMemo<TBrief> FOutcomes;
};

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // NextCodePoint moves pos past what it read, so start to pos spans the original bytes. That
    // span tells a real U+FFFD in the text, which is copied as it is, from a bad byte that merely
    // decodes to it.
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

bool TCheckReport::Broken() const {
  // One fault is enough, and a report with no findings, or only with external, saved or run links,
  // is not broken.
  return std::any_of(Findings.begin(), Findings.end(), [](const TCheckFinding& f) { return f.Broken; });
}

TCheckReport CheckStore(const TPublicationStore& store, const std::vector<std::string>& names,
                        const TPublicationSettings& settings, const TCheckOptions& options) {
  xmlInitParser();  // once, before the parser runs on several threads
  return TChecker(store, names, settings, options, {}).Run();
}

TCheckReport CheckPublication(const TZipReader& zip, const TPublicationSettings& settings, const TCheckOptions& options) {
  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(zip.Count()));
  for (int i = 0; i < zip.Count(); ++i) names.push_back(zip.Name(i));
  // Entries whose stored bytes start inside an earlier one's (sorted by where they start): a
  // sound archive has none, a crafted one may point thousands of names at one large page.
  std::vector<int> order(names.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return zip.StoredExtent(a) < zip.StoredExtent(b); });
  std::vector<int> sameDataAs(names.size(), -1);
  int holder = -1;
  std::uint64_t holderEnd = 0;
  for (const int i : order) {
    const auto [start, size] = zip.StoredExtent(i);
    if (holder >= 0 && start < holderEnd) {
      sameDataAs[static_cast<std::size_t>(i)] = holder;
      continue;
    }
    holder = i;
    holderEnd = start + std::max<std::uint64_t>(size, 1);
  }
  xmlInitParser();
  return TChecker(zip, names, settings, options, std::move(sameDataAs)).Run();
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
  if (!f.IncludedBy.empty()) {
    out += ",\"included_by\":[";
    for (std::size_t i = 0; i < f.IncludedBy.size(); ++i) {
      if (i) out += ',';
      AppendJsonString(out, f.IncludedBy[i]);
    }
    out += ']';
  }
  out += "}";
  return out;
}

}  // namespace tolvane
