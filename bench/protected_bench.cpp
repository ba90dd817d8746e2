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

#include "BuildConfig.h"
#include "Runtime/Core/AccessPassword.h"
#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Core/SealedEntry.h"
#include "Runtime/Core/ZipReader.h"
#include "Tools/Pack/ZipWriter.h"

namespace {

using namespace tolvane;

std::string Random(std::size_t size) {
  std::mt19937_64 gen(2);
  std::string s(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = gen();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

std::string Text(std::size_t size) {
  std::mt19937 gen(1);
  static const char* words[] = {"publication", "page", "the", "of", "window", "archive", "and", "script",
                                "style", "<p>", "</p>", "<a href=\"", "\">", "table", "image", "reader",
                                "index", "a", "to", "settings", "\n"};
  std::string s;
  while (s.size() < size) {
    s += words[gen() % 21];
    s += (gen() % 7 == 0) ? std::to_string(gen() % 100000) : " ";
  }
  s.resize(size);
  return s;
}

TContentKey BenchKey() {
  std::uint8_t bytes[32];
  std::memset(bytes, 5, sizeof bytes);
  return TContentKey(bytes);
}

// One archive per case, kept open for the whole run.
struct TCase {
  std::string Bytes;
  TZipReader Zip{build::kArchivePassword};
};

TCase& Archive(const std::string& kind, bool sealed) {
  static std::map<std::string, TCase> cases;
  const std::string id = kind + (sealed ? "/sealed" : "/plain");
  if (auto it = cases.find(id); it != cases.end()) return it->second;
  TZipWriter writer(build::kArchivePassword);
  const std::string content = kind == "text" ? Text(100u << 20) : Random(kind == "video" ? 300u << 20 : 100u << 20);
  TZipWriter::TEntryOptions options;
  if (kind != "text") options.Method = TZipWriter::TMethod::Stored;
  if (sealed) {
    const TContentKey key = BenchKey();
    options.Transform = [key](std::string_view name, std::string_view bytes) { return TSealedEntry::Seal(name, bytes, key); };
  }
  writer.Add("site/big.bin", content, 1700000000, options);
  TCase& c = cases[id];
  c.Bytes = writer.Finish();
  if (!c.Zip.Open({reinterpret_cast<const std::uint8_t*>(c.Bytes.data()), c.Bytes.size()}).IsOk()) std::abort();
  c.Zip.SetSealed(sealed);
  c.Zip.SetContentKey(BenchKey());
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
