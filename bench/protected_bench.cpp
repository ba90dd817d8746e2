// Protected publications against the same content unprotected, on the same bytes:
//   serving a 100 MiB entry (ResolveRequest, the runtime's path for a request) stored random
//   data and deflated text, unprotected (ZipCrypto under the archive password) vs sealed;
//   starting to read the middle of a 300 MiB sealed video (what a seek needs: one chunk opened)
//   against opening all of it;
//   one check of the password at the prompt (the Argon2id derivation with the packer's cost),
//   against a check of a clear-text password.
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true and compare
// the medians of CPU time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

#include "BenchArchives.h"
#include "BuildConfig.h"
#include "Runtime/Core/AccessPassword.h"
#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Core/SealedEntry.h"
#include "Runtime/Core/ZipReader.h"
#include "Tools/Pack/ZipWriter.h"

namespace {

using namespace tolvane;

using TCase = bench::TOneEntryArchive;

// One archive per case, kept open for the whole run.
TCase& Archive(const std::string& kind, bool sealed) {
  static std::map<std::string, TCase> cases;
  const std::string id = kind + (sealed ? "/sealed" : "/plain");
  if (auto it = cases.find(id); it != cases.end()) return it->second;
  const std::string content =
      kind == "text" ? bench::Text(100u << 20) : bench::Random(kind == "video" ? 300u << 20 : 100u << 20);
  TCase& c = cases[id];
  bench::BuildOneEntry(c, "site/big.bin", content, kind != "text", sealed);
  return c;
}

void BM_Serve(benchmark::State& state, const char* kind, bool sealed) {
  TCase& c = Archive(kind, sealed);
  for (auto _ : state) {
    TResolvedRequest r = ResolveRequest(c.Zip, "site", "//site/big.bin");
    if (!r.Stream || !r.ErrorMessage.empty()) state.SkipWithError("not served");
    benchmark::DoNotOptimize(r.Stream->Memory());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (100 << 20));
}
BENCHMARK_CAPTURE(BM_Serve, stored_unprotected, "stored", false)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_Serve, stored_sealed, "stored", true)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_Serve, text_unprotected, "text", false)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_Serve, text_sealed, "text", true)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// From the request to the first 64 KiB of the middle of a 300 MiB sealed video.
void BM_Video_SeekToMiddle(benchmark::State& state) {
  TCase& c = Archive("video", true);
  for (auto _ : state) {
    TSealedEntry entry;
    if (c.Zip.OpenSealed(0, entry) != TExtractResult::Ok) state.SkipWithError("does not open");
    std::size_t got = 0;
    struct TEnough {};
    try {
      static_cast<void>(entry.ReadFrom(entry.Size() / 2, [&](std::span<const std::uint8_t> chunk) {
        got += chunk.size();
        throw TEnough{};  // the player has its first bytes
      }));
    } catch (const TEnough&) {
    }
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_Video_SeekToMiddle)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void BM_Video_OpenWhole(benchmark::State& state) {
  TCase& c = Archive("video", true);
  for (auto _ : state) {
    TMemoryStream stream;
    if (c.Zip.Extract(0, stream) != TExtractResult::Ok) state.SkipWithError("does not open");
  }
}
BENCHMARK(BM_Video_OpenWhole)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PasswordCheck(benchmark::State& state, const char* kind) {
  const std::string kindName = kind;
  const TAccessPassword password(kindName == "clear"  ? std::string("Open Sesame")
                                 : kindName == "hash" ? TAccessPassword::Hash("Open Sesame")
                                                      : TAccessPassword::NewKey("Open Sesame").Setting);
  for (auto _ : state) benchmark::DoNotOptimize(password.Check("Open Sesam").Accepted);
}
BENCHMARK_CAPTURE(BM_PasswordCheck, clear, "clear")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_PasswordCheck, hash, "hash")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_PasswordCheck, key_check, "key")->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
