// The publication's search in the reader's process: one query (as the search window asks it,
// the last word a prefix) against the index of a real documentation site, and the snippet of
// one listed page. The site is $TOLVANE_SEARCH_SITE, else Debian's Python documentation
// (python3.11-doc: /usr/share/doc/python3.11/html); without it the benchmarks are skipped.
// $TOLVANE_SEARCH_QUERIES names a file of known items to use instead of those below (the
// lines of bench/known_items_fresh.tsv whose site the folder's path ends with).
// Making the index is timed as a whole process in bench/search_pack.sh.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <memory>
#include <fstream>
#include <string>
#include <vector>

#include "Runtime/Core/FolderStore.h"
#include "Runtime/Core/SearchIndex.h"
#include "Runtime/Core/SearchIndexBuild.h"
#include "Runtime/Core/SearchSnippet.h"

namespace {

using namespace tolvane;

// What readers of the Python documentation type to find a page they know, and the page: words,
// two words, module names, a dotted name, an accented name typed without its accents, prefixes
// (the window's last word is one) and a misspelling.
struct TKnownItem {
  std::string Query;
  std::string Page;  // below the root folder; pages that are the same document separated by |
};
const std::vector<TKnownItem> kPythonItems = {
    {"json dumps", "library/json.html"},
    {"list comprehension", "tutorial/datastructures.html"},
    {"walrus", "whatsnew/3.8.html"},
    {"f-string", "reference/lexical_analysis.html"},
    {"asyncio gather", "library/asyncio-task.html"},
    {"dataclass", "library/dataclasses.html"},
    {"pathlib glob", "library/pathlib.html"},
    {"subprocess run", "library/subprocess.html"},
    {"decorator", "glossary.html"},
    {"unittest mock", "library/unittest.mock.html"},
    {"dict", "library/stdtypes.html"},
    {"re.sub", "library/re.html"},
    {"collections", "library/collections.html"},
    {"itertools", "library/itertools.html"},
    {"strftime", "library/datetime.html"},
    {"argparse", "library/argparse.html"},
    {"exception hierarchy", "library/exceptions.html"},
    {"virtual environment", "tutorial/venv.html"},
    {"sqlite3", "library/sqlite3.html"},
    {"contextmanager", "library/contextlib.html"},
    {"gerhard haring", "library/sqlite3.html"},
    {"dejeuner", "library/email.examples.html"},
    {"multiproc", "library/multiprocessing.html"},
    {"heapq", "library/heapq.html"},
    {"typeddict", "library/typing.html"},
    {"string methods", "library/stdtypes.html"},
    {"tarfile", "library/tarfile.html"},
    {"itertols", "library/itertools.html"},
    // Written down before the misspelling fallback was measured, to see it holds beyond the items
    // above.
    {"zipfile extract", "library/zipfile.html"},
    {"logging basicconfig", "library/logging.html"},
    {"csv reader", "library/csv.html"},
    {"random choice", "library/random.html"},
    {"shutil copytree", "library/shutil.html"},
    {"argprase", "library/argparse.html"},
    {"socket", "library/socket.html"},
};
std::string SiteFolder() {
  const char* env = std::getenv("TOLVANE_SEARCH_SITE");
  return env ? env : "/usr/share/doc/python3.11/html";
}

// The known items of $TOLVANE_SEARCH_QUERIES for this site, else those above.
const std::vector<TKnownItem>& KnownItemList() {
  static const std::vector<TKnownItem> items = [] {
    const char* file = std::getenv("TOLVANE_SEARCH_QUERIES");
    if (!file || !*file) return kPythonItems;
    std::vector<TKnownItem> read;
    std::ifstream in(file);
    std::string folder = SiteFolder();
    while (folder.ends_with('/')) folder.pop_back();
    for (std::string line; std::getline(in, line);) {
      const std::size_t a = line.find('\t'), b = line.find('\t', a + 1);
      if (line.starts_with('#') || b == std::string::npos || !folder.ends_with("/" + line.substr(0, a))) continue;
      read.push_back({line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    return read;
  }();
  return items;
}

bool IsWanted(const TKnownItem& item, const std::string& name) {
  for (std::size_t at = 0; at <= item.Page.size();) {
    std::size_t end = item.Page.find('|', at);
    if (end == std::string::npos) end = item.Page.size();
    if (name == "html/" + item.Page.substr(at, end - at)) return true;
    at = end + 1;
  }
  return false;
}

// What the window asks while a reader types the first letters.
const char* const kTyping[] = {"a", "s", "js", "as", "json d", "asyncio g", "pat", "dat"};

struct TSiteIndex {
  TSiteIndex() {
    const std::string folder = SiteFolder();
    if (!std::filesystem::is_directory(folder) || !Store.Open(folder, "html").IsOk()) return;
    std::string bytes = BuildSearchIndex(Store, EntriesOf(Store), "html");
    Bytes = bytes.size();
    TSearchIndex::TOpened opened = TSearchIndex::Open(std::move(bytes));
    Index = std::move(opened.Index);
  }
  TFolderStore Store;
  std::unique_ptr<TSearchIndex> Index;
  std::size_t Bytes = 0;
};

TSiteIndex& Site() {
  static TSiteIndex site;
  return site;
}

void Query(benchmark::State& state, const std::string& query) {
  TSiteIndex& site = Site();
  if (!site.Index) {
    state.SkipWithError("no documentation site (install python3.11-doc or set TOLVANE_SEARCH_SITE)");
    return;
  }
  std::size_t hits = 0;
  for (auto _ : state) {
    const TSearchResults results = site.Index->Search(query, 50, true);
    hits = results.Hits.size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["index_bytes"] = static_cast<double>(site.Bytes);
}

// How many known items are among the first three, as the window asks (the last word a prefix)
// and as `tolvane-pack search` does (words whole), and the median time of one query (each the
// fastest of five); the misses go to stderr.
void KnownItems(benchmark::State& state, bool typing) {
  TSiteIndex& site = Site();
  if (!site.Index) {
    state.SkipWithError("no documentation site");
    return;
  }
  int found = 0;
  std::string missed;
  std::vector<double> times;
  for (auto _ : state) {
    found = 0;
    missed.clear();
    times.clear();
    for (const TKnownItem& item : KnownItemList()) {
      const TSearchResults results = site.Index->Search(item.Query, 3, typing);
      bool hit = false;
      for (const TSearchHit& h : results.Hits) hit = hit || IsWanted(item, h.Name);
      found += hit;
      if (!hit) {
        missed += "\n  \"" + item.Query + "\" gave";
        for (const TSearchHit& h : results.Hits) missed += " " + h.Name;
        const TSearchResults more = site.Index->Search(item.Query, 100, typing);
        std::size_t at = 0;
        while (at < more.Hits.size() && !IsWanted(item, more.Hits[at].Name)) ++at;
        missed += at < more.Hits.size() ? "; the page is " + std::to_string(at + 1) + "th" : "; the page is not among 100";
      }
      double best = 1e9;
      for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(site.Index->Search(item.Query, 50, typing).Hits.size());
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      }
      times.push_back(best);
    }
  }
  std::sort(times.begin(), times.end());
  state.counters["found"] = found;
  state.counters["of"] = static_cast<double>(KnownItemList().size());
  state.counters["median_ms"] = times.empty() ? 0 : times[times.size() / 2];
  state.counters["max_ms"] = times.empty() ? 0 : times.back();
  if (!missed.empty()) std::fprintf(stderr, "known items missed (%s):%s\n", typing ? "typing" : "whole words", missed.c_str());
}

void Snippet(benchmark::State& state) {
  TSiteIndex& site = Site();
  if (!site.Index) {
    state.SkipWithError("no documentation site");
    return;
  }
  const TSearchResults results = site.Index->Search("json dumps", 10, true);
  TSnippetMaker maker;
  for (auto _ : state) {
    for (const TSearchHit& hit : results.Hits) {
      benchmark::DoNotOptimize(maker.Make(ServedPageText(site.Store, "html", hit.Name), results));
    }
  }
  state.counters["pages"] = static_cast<double>(results.Hits.size());
}

const bool kRegistered = [] {
  for (const TKnownItem& item : KnownItemList()) {
    benchmark::RegisterBenchmark(("Query/" + item.Query).c_str(), Query, item.Query)->Unit(benchmark::kMillisecond);
  }
  for (const char* q : kTyping) {
    benchmark::RegisterBenchmark(("Typing/" + std::string(q)).c_str(), Query, std::string(q))->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("KnownItemsInFirstThree/typing", KnownItems, true)->Iterations(1);
  benchmark::RegisterBenchmark("KnownItemsInFirstThree/words", KnownItems, false)->Iterations(1);
  benchmark::RegisterBenchmark("SnippetsOfTenPages", Snippet)->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
