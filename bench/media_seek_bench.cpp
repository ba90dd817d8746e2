// Seeking in a large video through the media path: from a range request for the middle of a
// 300 MiB entry to the first bytes of the answer, wall time, for the entry stored as the packer
// stores a video (under the archive password) and sealed in a protected publication. Against
// the way the media path took before, in the same run: the entry extracted whole through the
// same request road (what a first request waited for), then its first bytes taken from that
// copy. The stored entry is measured twice: the first seek that far into it (the cipher is a
// chain from the entry's start) and a seek there again (from the state noted on the way).
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true under nice.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

#include "BenchArchives.h"
#include "BuildConfig.h"
#include "Runtime/Core/SealedEntry.h"
#include "Runtime/Core/StreamedRequest.h"
#include "Runtime/Core/ZipReader.h"
#include "Shared/Core/InternetProtocol.h"
#include "Shared/Ui/Media/MediaServer.h"
#include "Shared/Ui/Scheme/StreamedBody.h"
#include "Shared/Ui/Shell/GObjectPtr.h"
#include "Tools/Pack/ZipWriter.h"

namespace {

using namespace tolvane;

constexpr std::size_t kSize = std::size_t{300} << 20;

using TCase = bench::TOneEntryArchive;

TCase& Archive(bool sealed) {
  static std::map<bool, TCase> cases;
  if (auto it = cases.find(sealed); it != cases.end()) return it->second;
  static const std::string video = bench::Random(kSize);
  TCase& c = cases[sealed];
  bench::BuildOneEntry(c, "site/big.webm", video, true, sealed);
  return c;
}

// Requests reach the component directly on the calling thread (the media path's own thread
// here): the main thread's part of a request is not what is measured.
class TBenchUrlService final : public IUrlService {
public:
  void RegisterNameSpace(const std::string&) override {}
  void UnregisterNameSpace(const std::string&) override {}
  void InvokeOnMainThread(const std::function<void()>& fn) override { fn(); }
};

// The program's request handler over the case's archive, as the window has it.
class TServing {
public:
  explicit TServing(TCase& c) {
    TProtocolRegistry::SetUrlServiceProvider([] { return std::make_shared<TBenchUrlService>(); });
    FProtocol.SetProtocol("tvp");
    FProtocol.OnRequestStream = [&c](TInternetProtocol&, const std::string& request, std::unique_ptr<TServedContent>& stream) {
      stream = ResolveStreamedRequest(c.Zip, "site", request).TakeContent();
    };
    FProtocol.SetActive(true);
  }
  ~TServing() { FProtocol.SetActive(false); }

private:
  TInternetProtocol FProtocol;
};

// One range request from the middle to the end; returns when the first byte of the body came.
bool FirstBytesFromTheMiddle() {
  const std::string base = TMediaServer::Shared().BaseUrl();
  const std::string hostPort = base.substr(7, base.find('/', 7) - 7);
  const auto client = TGObjectPtr<GSocketClient>::Adopt(g_socket_client_new());
  const auto connection = TGObjectPtr<GSocketConnection>::Adopt(
      g_socket_client_connect_to_host(client.Get(), hostPort.c_str(), 80, nullptr, nullptr));
  if (!connection) return false;
  const std::string head = "GET " + base.substr(base.find('/', 7)) + "site/big.webm HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" +
                           std::to_string(kSize / 2) + "-\r\n\r\n";
  if (!g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection.Get())), head.data(), head.size(), nullptr, nullptr, nullptr))
    return false;
  std::string reply;
  char buffer[16384];
  for (;;) {
    const gssize got = g_input_stream_read(g_io_stream_get_input_stream(G_IO_STREAM(connection.Get())), buffer, sizeof buffer, nullptr, nullptr);
    if (got <= 0) return false;
    reply.append(buffer, static_cast<std::size_t>(got));
    const std::size_t end = reply.find("\r\n\r\n");
    if (end != std::string::npos && reply.size() > end + 4) return reply.rfind("HTTP/1.1 206", 0) == 0;
  }
}

void BM_Seek_MediaPath(benchmark::State& state, bool sealed, bool again) {
  TCase& c = Archive(sealed);
  const TServing serving(c);
  if (again && !FirstBytesFromTheMiddle()) state.SkipWithError("no answer");
  for (auto _ : state) {
    if (!again) {
      // A fresh reader of the same bytes knows no point inside the entry yet.
      state.PauseTiming();
      while (TMediaServer::Shared().ActiveResponses() != 0) g_usleep(1000);
      if (!c.Zip.Open({reinterpret_cast<const std::uint8_t*>(c.Bytes.data()), c.Bytes.size()}).IsOk()) std::abort();
      state.ResumeTiming();
    }
    if (!FirstBytesFromTheMiddle()) state.SkipWithError("no answer");
  }
}

// What the media path did before: the whole entry into one copy on the first request, through
// the same road, then the bytes from the middle out of it.
void BM_Seek_WholeCopy(benchmark::State& state, bool sealed) {
  TCase& c = Archive(sealed);
  const TServing serving(c);
  for (auto _ : state) {
    std::unique_ptr<TServedContent> stream = TProtocolRegistry::Request("tvp://site/big.webm");
    if (!stream || !stream->Deferred) {
      state.SkipWithError("not deferred");
      break;
    }
    TMemoryStream whole;
    if (stream->Deferred->Length) whole.Reserve(static_cast<std::size_t>(*stream->Deferred->Length));
    TStreamedBody::ProduceHere(*stream->Deferred, [&](std::span<const std::uint8_t> chunk) { whole.Write(chunk.data(), chunk.size()); });
    char first[65536];
    std::memcpy(first, whole.Memory() + kSize / 2, sizeof first);
    benchmark::DoNotOptimize(first);
  }
}

BENCHMARK_CAPTURE(BM_Seek_MediaPath, stored_first, false, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Seek_MediaPath, stored_again, false, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_Seek_MediaPath, sealed, true, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_Seek_WholeCopy, stored, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_Seek_WholeCopy, sealed, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
