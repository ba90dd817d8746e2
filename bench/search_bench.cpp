// The publication's search in the reader's process: one query (as the search window asks it,
// the last word a prefix) against the index of a real documentation site, and the snippet of
// one listed page. The site is $TOLVANE_SEARCH_SITE, else Debian's Python documentation
// (python3.11-doc: /usr/share/doc/python3.11/html); without it the benchmarks are skipped.
// Making the index is timed as a whole process in bench/search_pack.sh.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <memory>
#include <string>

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
  const char* Query;
  const char* Page;  // below the root folder
};
const TKnownItem kKnownItems[] = {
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
// What the window asks while a reader types the first letters.
const char* const kTyping[] = {"a", "s", "js", "as", "json d", "asyncio g", "pat", "dat"};

struct TSiteIndex {
  TSiteIndex() {
    const char* env = std::getenv("TOLVANE_SEARCH_SITE");
    const std::string folder = env ? env : "/usr/share/doc/python3.11/html";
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

void Query(benchmark::State& state, const char* query) {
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
// and as `tolvane-pack search` does (words whole); the misses go to stderr.
void KnownItems(benchmark::State& state, bool typing) {
  TSiteIndex& site = Site();
  if (!site.Index) {
    state.SkipWithError("no documentation site");
    return;
  }
  int found = 0;
  std::string missed;
  for (auto _ : state) {
    found = 0;
    missed.clear();
    for (const TKnownItem& item : kKnownItems) {
      const TSearchResults results = site.Index->Search(item.Query, 3, typing);
      bool hit = false;
      for (const TSearchHit& h : results.Hits) hit = hit || h.Name == std::string("html/") + item.Page;
      found += hit;
      if (!hit) missed += std::string(" \"") + item.Query + "\"";
    }
  }
  state.counters["found"] = found;
  state.counters["of"] = static_cast<double>(std::size(kKnownItems));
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
  for (const TKnownItem& item : kKnownItems) {
    benchmark::RegisterBenchmark(("Query/" + std::string(item.Query)).c_str(), Query, item.Query)->Unit(benchmark::kMillisecond);
  }
  for (const char* q : kTyping) benchmark::RegisterBenchmark(("Typing/" + std::string(q)).c_str(), Query, q)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("KnownItemsInFirstThree/typing", KnownItems, true)->Iterations(1);
  benchmark::RegisterBenchmark("KnownItemsInFirstThree/words", KnownItems, false)->Iterations(1);
  benchmark::RegisterBenchmark("SnippetsOfTenPages", Snippet)->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
