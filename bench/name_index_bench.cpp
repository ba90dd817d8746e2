// The archive's name index on names made to collide against names drawn at random: opening an
// archive of 131,072 entries (the directory and the index) and looking every name up once.
// The crafted names share their whole FNV-1a hash (of the folded name), the index's hash
// before it was keyed, so every one of them once landed in the same probing chain; with a
// keyed hash they must cost what random names cost.
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true and compare
// the medians of the two rows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "BuildConfig.h"
#include "Runtime/Core/ZipReader.h"
#include "Tools/Pack/ZipWriter.h"

namespace {

constexpr int kBlocks = 17;  // 2^17 = 131,072 names
constexpr std::size_t kBlockSize = 6;
const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

std::uint32_t Fnv(std::uint32_t h, std::string_view s) {
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

std::string RandomBlock(std::mt19937_64& gen) {
  std::string s(kBlockSize, 'a');
  for (char& c : s) c = kAlphabet[gen() % (sizeof kAlphabet - 1)];
  return s;
}

// Names of kBlocks blocks, each one of two blocks that take the hash from the same state to the
// same state (a birthday search per block), so all 2^kBlocks names end in one hash.
std::vector<std::string> CollidingNames() {
  std::mt19937_64 gen(7);
  const std::string prefix = "site/";
  std::uint32_t state = Fnv(2166136261u, prefix);
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int b = 0; b < kBlocks; ++b) {
    std::unordered_map<std::uint32_t, std::string> seen;
    for (;;) {
      std::string block = RandomBlock(gen);
      const std::uint32_t next = Fnv(state, block);
      auto [it, added] = seen.try_emplace(next, block);
      if (!added && it->second != block) {
        pairs.emplace_back(it->second, block);
        state = next;
        break;
      }
    }
  }
  std::vector<std::string> names;
  for (std::uint32_t bits = 0; bits < (1u << kBlocks); ++bits) {
    std::string name = prefix;
    for (int b = 0; b < kBlocks; ++b) name += (bits >> b & 1) ? pairs[b].second : pairs[b].first;
    names.push_back(name + ".htm");
  }
  return names;
}

std::vector<std::string> RandomNames() {
  std::mt19937_64 gen(8);
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < (1u << kBlocks); ++i) {
    std::string name = "site/";
    for (int b = 0; b < kBlocks; ++b) name += RandomBlock(gen);
    names.push_back(name + ".htm");
  }
  return names;
}

struct TArchive {
  std::vector<std::string> Names;
  std::string Bytes;
};

TArchive Build(std::vector<std::string> names) {
  tolvane::TZipWriter writer(tolvane::build::kArchivePassword);
  tolvane::TZipWriter::TEntryOptions options;
  options.Method = tolvane::TZipWriter::TMethod::Stored;
  options.Encrypt = false;
  for (const std::string& name : names) writer.Add(name, "", 1700000000, options);
  return {std::move(names), writer.Finish()};
}

void OpenAndFindAll(benchmark::State& state, const TArchive& archive) {
  const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(archive.Bytes.data()),
                                            archive.Bytes.size()};
  for (auto _ : state) {
    tolvane::TZipReader zip(tolvane::build::kArchivePassword);
    if (!zip.Open(bytes).IsOk()) std::abort();
    int found = 0;
    for (const std::string& name : archive.Names) found += zip.FindFile(name) >= 0;
    if (found != static_cast<int>(archive.Names.size())) std::abort();
    benchmark::DoNotOptimize(found);
  }
  state.counters["entries"] = static_cast<double>(archive.Names.size());
  state.counters["archive_bytes"] = static_cast<double>(archive.Bytes.size());
}

void BM_CollidingNames(benchmark::State& state) {
  static const TArchive archive = Build(CollidingNames());
  OpenAndFindAll(state, archive);
}

void BM_RandomNames(benchmark::State& state) {
  static const TArchive archive = Build(RandomNames());
  OpenAndFindAll(state, archive);
}

BENCHMARK(BM_CollidingNames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RandomNames)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
