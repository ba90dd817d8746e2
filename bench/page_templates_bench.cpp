// Template expansion of pages whose templates fan out: each of the pages p0 .. p(depth-1)
// includes the next one twice, so a request for p0 ends in 2^depth copies of the last page,
// one pass per level, all within the size bound (2^20 markers of p20 take 24 MiB). The baseline
// is the same number of expansions in a single pass: a page that holds all 2^depth markers of
// one template at once.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <span>
#include <string>

#include "BuildConfig.h"
#include "Runtime/Core/PageTemplates.h"
#include "Runtime/Core/ZipReader.h"
#include "Shared/Core/MemoryStream.h"
#include "Tools/Pack/ZipWriter.h"

namespace {

using namespace tolvane;

std::string Marker(int i) { return "<!--template:p" + std::to_string(i) + ".html-->"; }

struct TSite {
  explicit TSite(int depth) {
    TZipWriter writer(build::kArchivePassword);
    for (int i = 0; i < depth; ++i) writer.Add("site/p" + std::to_string(i) + ".html", Marker(i + 1) + Marker(i + 1), 1700000000);
    writer.Add("site/p" + std::to_string(depth) + ".html", "x", 1700000000);
    writer.Add("site/leaf.html", "x", 1700000000);
    Bytes = writer.Finish();
    if (!Zip.Open(std::span(reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size())).Message().empty()) std::abort();
  }
  std::string Bytes;
  TZipReader Zip{build::kArchivePassword};
};

void Expand(benchmark::State& state, const TSite& site, const std::string& page) {
  const auto expected = static_cast<std::size_t>(1) << state.range(0);
  for (auto _ : state) {
    TMemoryStream stream;
    stream.Write(page);
    ExpandTemplates(site.Zip, "site", "site/page.html", stream);
    if (stream.Size() != expected) state.SkipWithError("not fully expanded");
  }
  state.counters["expansions"] = static_cast<double>(expected);
}

void BM_FanOut(benchmark::State& state) {
  const TSite site(static_cast<int>(state.range(0)));
  Expand(state, site, Marker(0));
}

void BM_OnePassBaseline(benchmark::State& state) {
  const TSite site(0);
  std::string page;
  for (std::int64_t i = 0; i < (std::int64_t{1} << state.range(0)); ++i) page += "<!--template:leaf.html-->";
  Expand(state, site, page);
}

BENCHMARK(BM_FanOut)->DenseRange(16, 20, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnePassBaseline)->DenseRange(16, 20, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
