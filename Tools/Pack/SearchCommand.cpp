// tolvane-pack search PUB|SITE_DIR QUERY...: the pages of a publication that hold the words,
// best first, as the reader's search window finds them. A site folder is searched as pack
// would write it, its index made in memory; so is a publication that carries no index.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <string>

#include "Runtime/Core/SearchIndex.h"
#include "Runtime/Core/SearchIndexBuild.h"
#include "Runtime/Core/SearchSnippet.h"
#include "Runtime/Core/Settings.h"
#include "Tools/Pack/CommandArgs.h"
#include "Tools/Pack/PackCommands.h"
#include "Tools/Pack/SiteCheck.h"
#include "Tools/Pack/SiteFileStore.h"
#include "Tools/Pack/SitePlan.h"
#include "Tools/Pack/Unlock.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

constexpr int kDefaultLimit = 10;
constexpr char kUsage[] = "PUB|SITE_DIR QUERY... [--limit N] [--json] [--password PW] [the site options of pack]";

// std::stoi stops at the first character it cannot use, so the whole text must have been used up:
// for "12x" used is 2 and the size 3, which is refused.
int Limit(const TParsedArgs& parsed) {
  const std::string* text = parsed.Get("--limit");
  if (!text) return kDefaultLimit;
  std::size_t used = 0;
  int limit = 0;
  try {
    limit = std::stoi(*text, &used);
  } catch (const std::exception&) {
    // Text without a number, or beyond the range of int, throws before limit is set. It stays 0,
    // so the test below refuses even an empty text, where used equals the size.
    used = 0;
  }
  if (used != text->size() || limit < 1) throw TUsageError("--limit takes a whole number of results, 1 or more");
  return limit;
}

// Writes the hits in the order given, one line each: name, tab and title, or a JSON object. Only
// the JSON form needs the text of the hits' pages, for the snippets. The output is gathered whole
// first, so an exception on the way leaves nothing half written.
void Print(const TSearchResults& results, const TPublicationStore& store, const std::string& rootDir, bool json) {
  std::string out;
  if (!json) {
    for (const TSearchHit& hit : results.Hits) out += EscapeForTerminal(hit.Name) + "\t" + EscapeForTerminal(hit.Title) + "\n";
    WriteStdout(out);
    return;
  }
  TSnippetMaker snippets;
  for (const TSearchHit& hit : results.Hits) {
    out += "{\"name\":";
    AppendJsonString(out, hit.Name);
    out += ",\"title\":";
    AppendJsonString(out, hit.Title);
    out += ",\"snippet\":";
    AppendJsonString(out, snippets.Make(ServedPageText(store, rootDir, hit.Name), results).Html());
    out += "}\n";
  }
  WriteStdout(out);
}

// Returns the exit status, 0 with hits and 1 without; failures leave as exceptions, which
// CmdSearch turns into 2.
int Search(const TParsedArgs& parsed) {
  if (parsed.Positional.size() < 2) throw TUsageError("expected a publication or site folder and the words to search for");
  const std::string& target = parsed.Positional[0];
  std::string query;
  // The words may come as one argument or several: "red" and "blue sky" become "red blue sky".
  for (std::size_t i = 1; i < parsed.Positional.size(); ++i) query += (i > 1 ? " " : "") + parsed.Positional[i];
  const int limit = Limit(parsed);
  const bool json = parsed.Has("--json");

  std::error_code ec;
  // The part both kinds of target share. carried is true for a publication, which may bring its
  // own index, and false for a site folder, whose index is built here.
  const auto run = [&](const TPublicationStore& store, const std::vector<TStoreEntry>& entries,
                       const std::string& rootDir, bool carried) {
    bool made = !carried;
    TSearchIndex::TOpened opened = carried ? CarriedOrBuiltSearchIndex(store, entries, rootDir, made)
                                           : TSearchIndex::Open(BuildSearchIndex(store, entries, rootDir));
    if (!opened.Status.IsOk()) throw std::runtime_error(target + ": " + opened.Status.Message());
    // The words as given are complete: a word matches as the start of a longer one only when
    // nothing holds the words themselves.
    const TSearchResults results = opened.Index->Search(query, limit, false);
    if (!results.Status.IsOk()) throw std::runtime_error(target + ": " + results.Status.Message());
    // Told on stderr, so that stdout holds nothing but results.
    if (!results.Respelt.empty()) {
      std::fprintf(stderr, "No page holds the words as given; showing the pages for \"%s\".\n", results.Respelt.c_str());
    }
    Print(results, store, rootDir, json);
    return results.Hits.empty() ? 1 : 0;
  };
  // With ec a missing or unreadable target gives false instead of throwing, and is left to
  // OpenOrThrow below.
  if (fs::is_directory(target, ec)) {
    if (parsed.Has("--password")) throw TUsageError("--password applies to a publication, not a site folder");
    const TSitePlan plan = PlanSite(parsed, {});
    const TSiteFileStore store(plan.Collected.Files);
    return run(store, EntriesOf(store), plan.Settings.RootDirName, false);
  }
  // The parser accepts the options of both kinds of target, since only here is it known which one
  // was named.
  for (const char* option : {"--root", "--index", "--config", "--set", "--exclude", "--icon", "--include-hidden",
                             "--allow-outside-links"}) {
    if (parsed.Has(option)) throw TUsageError(std::string(option) + " applies to a site folder, not a publication");
  }
  const auto site = OpenOrThrow(target);
  // Unlocking comes before the settings and entries are read.
  UnlockIfProtected(*site, parsed, target);
  const std::string rootDir = TPublicationSettings::Read(site->IniFile()).RootDirName;
  return run(site->ZipFile(), EntriesOf(site->ZipFile()), rootDir, true);
}

}  // namespace

int CmdSearch(const TCommandArgs& args) {
  // Exit status 2 for every error, usage included: 1 means only that nothing was found.
  try {
    // Copies, since the search adds options of its own and the site's sets must stay as they are.
    std::set<std::string> flags = kSiteFlags;
    flags.insert("--json");
    std::set<std::string> valued = kSiteOptions;
    valued.insert({"--password", "--limit"});
    return Search(ParseArgs(args, valued, flags, kSiteRepeatable));
  } catch (const TUsageError& e) {
    PackNotice(e.what());
    // Only a usage error is followed by the usage line.
    std::fprintf(stderr, "usage: %s search %s\n", kPackProgram, kUsage);
  } catch (const std::bad_alloc&) {
    PackNotice("out of memory");
  } catch (const std::exception& e) {
    PackNotice(e.what());
  }
  return 2;
}

}  // namespace tolvane
