// The publication's search in the reader's process: one query (as the search window asks it,
// the last word a prefix) against the index of a real documentation site, and the snippet of
// one listed page. The site is $TOLVANE_SEARCH_SITE, else Debian's Python documentation
// (python3.11-doc: /usr/share/doc/python3.11/html); without it the benchmarks are skipped.
// Making the index is timed as a whole process in bench/search_pack.sh.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "Runtime/Core/FolderStore.h"
#include "Runtime/Core/SearchIndex.h"
#include "Runtime/Core/SearchIndexBuild.h"
#include "Runtime/Core/SearchSnippet.h"

namespace {

using namespace tolvane;

// What readers of the Python documentation type to find a page they know.
const char* const kQueries[] = {"json dumps", "list comprehension", "walrus", "f-string",
                                "asyncio gather", "dataclass", "pathlib glob", "subprocess run",
                                "decorator", "unittest mock", "dict", "re.sub"};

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
  for (const char* q : kQueries) benchmark::RegisterBenchmark(("Query/" + std::string(q)).c_str(), Query, q)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SnippetsOfTenPages", Snippet)->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
