// The publication archive side by side with libzip and Info-ZIP's unzip, on the same bytes:
//   opening 10,000 and 100,000 entries (ours vs libzip's zip_open),
//   extracting a 100 MiB deflated text entry and a 100 MiB stored random entry, encrypted
//   (ours, fast and streaming paths, vs libzip's zip_fread in process),
//   the same entries as whole processes by CPU time: `tolvane-pack cat` vs a small libzip
//   program (libzip_cat) vs `unzip -p -P`,
//   and the pieces of our extraction alone: our ZipCrypto loop vs a minimal textbook cipher
//   loop (the chain's limit), CRC-32.
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true so that the
// rows compared take turns on the shared machine, and compare the medians.
// Counters: bytes_per_second of output; index_bytes_per_entry for our directory and index.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>
#include <libdeflate.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "BenchArchives.h"
#include "BuildConfig.h"
#include "Runtime/Core/ZipCrypto.h"
#include "Runtime/Core/ZipReader.h"
#include "Tools/Pack/Embed.h"
#include "Tools/Pack/ZipWriter.h"

#ifdef TOLVANE_HAVE_LIBZIP
#include <zip.h>
#endif

namespace {

using tolvane::TMemoryStream;
using tolvane::TZipReader;
using tolvane::TZipWriter;

const std::string kPassword = tolvane::build::kArchivePassword;
constexpr std::size_t kBig = 100u << 20;

std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

using tolvane::bench::Random;
using tolvane::bench::Text;

// Archives are built once per run and also written to a temporary folder for unzip.
struct Fixture {
  std::filesystem::path Dir;
  std::map<std::string, std::string> Archives;
  Fixture() {
    char tmpl[] = "/tmp/tolvane-bench-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    Dir = tmpl;
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
  const std::string& Get(const std::string& key) {
    auto it = Archives.find(key);
    if (it != Archives.end()) return it->second;
    TZipWriter w(kPassword);
    if (key == "text") {
      w.Add("site/big.txt", Text(kBig), 1700000000);
    } else if (key == "stored") {
      w.Add("site/big.bin", Random(kBig), 1700000000, {TZipWriter::TMethod::Stored, true, false});
    } else {
      const int n = std::stoi(key);
      const std::string body = "<html><body>a small page</body></html>";
      for (int i = 0; i < n; ++i)
        w.Add("site/section" + std::to_string(i % 97) + "/page_" + std::to_string(i) + ".html", body,
              1700000000, {TZipWriter::TMethod::Stored, true, false});
    }
    std::string bytes = w.Finish();
    std::ofstream(Dir / (key + ".zip"), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The same archive as a publication (behind a stand-in runtime image) for tolvane-pack.
    const std::string stub = "#!/bin/sh\nexit 0\n";
    const std::string pub = tolvane::EmbedPayload(Bytes(stub), bytes);
    std::ofstream(Dir / (key + ".pub"), std::ios::binary).write(pub.data(), static_cast<std::streamsize>(pub.size()));
    return Archives[key] = std::move(bytes);
  }
};
Fixture& Data() {
  static Fixture f;
  return f;
}

void BM_Open_Ours(benchmark::State& state) {
  const std::string& a = Data().Get(std::to_string(state.range(0)));
  std::size_t memory = 0;
  for (auto _ : state) {
    TZipReader zip(kPassword);
    if (!zip.Open(Bytes(a)).IsOk()) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(zip.Count());
    memory = zip.IndexMemory();
  }
  // The heap the open reader holds, as the allocator counts it (mallinfo2), beside the
  // reader's own account of its directory and index.
  const std::size_t before = mallinfo2().uordblks;
  auto held = std::make_unique<TZipReader>(kPassword);
  if (!held->Open(Bytes(a)).IsOk()) return state.SkipWithError("open failed");
  const std::size_t heap = mallinfo2().uordblks - before;
  held.reset();
  const double n = static_cast<double>(state.range(0));
  state.counters["index_bytes_per_entry"] = static_cast<double>(memory) / n;
  state.counters["heap_bytes_per_entry"] = static_cast<double>(heap) / n;
}
BENCHMARK(BM_Open_Ours)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

#ifdef TOLVANE_HAVE_LIBZIP
void BM_Open_Libzip(benchmark::State& state) {
  const std::string& a = Data().Get(std::to_string(state.range(0)));
  for (auto _ : state) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* src = zip_source_buffer_create(a.data(), a.size(), 0, &error);
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &error) : nullptr;
    if (!za) {
      if (src) zip_source_free(src);
      state.SkipWithError("libzip cannot open");
      break;
    }
    benchmark::DoNotOptimize(zip_get_num_entries(za, 0));
    zip_discard(za);
    zip_error_fini(&error);
  }
}
BENCHMARK(BM_Open_Libzip)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
#endif

void BM_Extract_Ours(benchmark::State& state, const char* key, tolvane::TInflatePath path) {
  const std::string& a = Data().Get(key);
  TZipReader zip(kPassword);
  if (!zip.Open(Bytes(a)).IsOk()) return state.SkipWithError("open failed");
  // Cleared, not freed, between runs, and filled once before timing: both readers write into
  // memory that is already mapped, so the kernel's page faults are not what is compared.
  TMemoryStream s;
  if (zip.Extract(0, s, path) != tolvane::TExtractResult::Ok) return state.SkipWithError("extract failed");
  for (auto _ : state) {
    s.Clear();
    if (zip.Extract(0, s, path) != tolvane::TExtractResult::Ok) state.SkipWithError("extract failed");
    benchmark::DoNotOptimize(s.Memory());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}
BENCHMARK_CAPTURE(BM_Extract_Ours, deflate_text, "text", tolvane::TInflatePath::Fastest)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_Extract_Ours, deflate_text_streaming, "text", tolvane::TInflatePath::Streaming)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_Extract_Ours, stored_random, "stored", tolvane::TInflatePath::Fastest)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->MeasureProcessCPUTime();

#ifdef TOLVANE_HAVE_LIBZIP
void BM_Extract_Libzip(benchmark::State& state, const char* key) {
  const std::string& a = Data().Get(key);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(a.data(), a.size(), 0, &error);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!za) return state.SkipWithError("libzip cannot open");
  std::unique_ptr<char[]> out(new char[kBig]);
  std::memset(out.get(), 0, kBig);
  for (auto _ : state) {
    zip_file_t* f = zip_fopen_index_encrypted(za, 0, 0, kPassword.c_str());
    if (!f) {
      state.SkipWithError("libzip cannot open the entry");
      break;
    }
    std::size_t done = 0;
    while (done < kBig) {
      const zip_int64_t n = zip_fread(f, out.get() + done, kBig - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    zip_fclose(f);
    if (done != kBig) state.SkipWithError("libzip read too little");
    benchmark::DoNotOptimize(out.get());
  }
  zip_discard(za);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}
BENCHMARK_CAPTURE(BM_Extract_Libzip, deflate_text, "text")->Unit(benchmark::kMillisecond)->MinTime(2)->MeasureProcessCPUTime();
BENCHMARK_CAPTURE(BM_Extract_Libzip, stored_random, "stored")->Unit(benchmark::kMillisecond)->MinTime(2)->MeasureProcessCPUTime();
#endif

// Timed by the child's CPU time (user + system, from getrusage), like the in-process runs'
// CPU time, so that a busy machine does not skew the comparison; process start is included.
double ChildCpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_CHILDREN, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// One whole process writing the entry to /dev/null: CPU time of the child (user + system).
void RunProcess(benchmark::State& state, const std::string& cmd) {
  for (auto _ : state) {
    const double before = ChildCpuSeconds();
    if (std::system((cmd + " >/dev/null").c_str()) != 0) {
      state.SkipWithError(("failed: " + cmd).c_str());
      break;
    }
    state.SetIterationTime(ChildCpuSeconds() - before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBig));
}

std::string ArchivePath(const char* key, const char* ext) {
  Data().Get(key);
  return "'" + (Data().Dir / (std::string(key) + ext)).string() + "'";
}

void BM_Process_TolvanePackCat(benchmark::State& state, const char* key, const char* entry) {
  RunProcess(state, std::string("'") + TOLVANE_PACK_PATH + "' cat " + ArchivePath(key, ".pub") + " '" + entry + "'");
}
BENCHMARK_CAPTURE(BM_Process_TolvanePackCat, deflate_text, "text", "site/big.txt")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Process_TolvanePackCat, stored_random, "stored", "site/big.bin")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->UseManualTime();

#ifdef LIBZIP_CAT_PATH
void BM_Process_LibzipCat(benchmark::State& state, const char* key, const char* entry) {
  RunProcess(state, std::string("'") + LIBZIP_CAT_PATH + "' " + ArchivePath(key, ".zip") + " '" + entry + "' '" + kPassword + "'");
}
BENCHMARK_CAPTURE(BM_Process_LibzipCat, deflate_text, "text", "site/big.txt")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Process_LibzipCat, stored_random, "stored", "site/big.bin")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->UseManualTime();
#endif

void BM_Process_Unzip(benchmark::State& state, const char* key, const char* entry) {
  RunProcess(state, "unzip -p -P '" + kPassword + "' " + ArchivePath(key, ".zip") + " '" + entry + "'");
}
BENCHMARK_CAPTURE(BM_Process_Unzip, deflate_text, "text", "site/big.txt")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->UseManualTime();
BENCHMARK_CAPTURE(BM_Process_Unzip, stored_random, "stored", "site/big.bin")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->UseManualTime();

// The pieces of one extraction, each alone over 16 MiB.
void BM_Piece_ZipCrypto(benchmark::State& state) {
  const std::string in = Random(16u << 20);
  std::string out(in.size(), '\0');
  for (auto _ : state) {
    tolvane::TZipCryptoKeys keys;
    keys.Init(kPassword);
    keys.Decrypt(reinterpret_cast<const std::uint8_t*>(in.data()), reinterpret_cast<std::uint8_t*>(out.data()), in.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Piece_ZipCrypto)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// The chain's limit: the cipher as APPNOTE writes it, nothing but the chain and the stores.
__attribute__((noinline)) void MinimalDecrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
  const std::uint32_t* t = tolvane::zipcrypto_detail::kCrcTable.data();
  std::uint32_t k0 = 0x12345678u, k1 = 0x23456789u, k2 = 0x34567890u;
  for (unsigned char c : kPassword) {
    k0 = t[(k0 ^ c) & 0xFF] ^ (k0 >> 8);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = t[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8);
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t temp = static_cast<std::uint16_t>(k2 | 2);
    const std::uint8_t p = static_cast<std::uint8_t>(in[i] ^ ((temp * (temp ^ 1)) >> 8));
    out[i] = p;
    k0 = t[(k0 ^ p) & 0xFF] ^ (k0 >> 8);
    k1 = (k1 + (k0 & 0xFF)) * 134775813u + 1;
    k2 = t[(k2 ^ (k1 >> 24)) & 0xFF] ^ (k2 >> 8);
  }
}

void BM_Piece_MinimalCipherLoop(benchmark::State& state) {
  const std::string in = Random(16u << 20);
  std::string out(in.size(), '\0');
  for (auto _ : state) {
    MinimalDecrypt(reinterpret_cast<const std::uint8_t*>(in.data()), reinterpret_cast<std::uint8_t*>(out.data()), in.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Piece_MinimalCipherLoop)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_Piece_Crc32(benchmark::State& state) {
  const std::string in = Random(16u << 20);
  for (auto _ : state)
    benchmark::DoNotOptimize(libdeflate_crc32(0, in.data(), in.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
}
BENCHMARK(BM_Piece_Crc32)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
