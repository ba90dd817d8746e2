// A page reading a big entry through fetch while it fetches a 2-byte entry every 20 ms, in a
// real window: today's whole extraction inside the request event (Whole) against streaming
// from a thread of its own (Streamed), side by side in one run. A third road serves the same
// bytes, made the same streamed way, over plain HTTP from a server on 127.0.0.1 (Http): what the
// engine does with a page and a byte source that are not ours. Each case runs in a process of
// its own, so that its peak memory is its own:
//   ping_max_ms     the longest ping (how long serving stood still)
//   first_bytes_ms  from the big request to its first bytes in the page
//   total_s         from the big request to its last byte; MiB_per_s the same as throughput
//   peak_MiB        the window process's peak resident memory (VmHWM)
//   page_peak_MiB   the page's (web) process's peak resident memory
//   pings, pings_over_100ms  how many pings there were, and how many took longer than 100 ms
// A fourth road serves the 300 MiB entry's bytes made beforehand (Undecoded: what the road costs
// with nothing to decode), and DecodeBigEntry runs the decoder alone, into nothing.
// Entries: 300 MiB of data that compresses about 2:1, and 1 GiB of zeros (1 MB compressed).
//
//   nice -n 10 xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/streaming_bench
// (--benchmark_filter=road:1 for one road; a 1 GiB case takes minutes on a loaded machine)
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "BuildConfig.h"
#include "Runtime/Core/Payload.h"
#include "Runtime/Core/StreamedRequest.h"
#include "Shared/Core/InternetProtocol.h"
#include "Shared/Ui/Scheme/SchemeResponse.h"
#include "Shared/Ui/Scheme/StreamedBody.h"
#include "Shared/Ui/Browser/WebContext.h"
#include "Tools/Pack/ZipWriter.h"
#include "tests/gui/support/MainLoopSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvane;

constexpr const char* kEntries[] = {"site/big300.bin", "site/big1g.bin"};

const char kIndex[] = "<!DOCTYPE html><title>bench</title><p>bench</p>";

// Pings run before, during and after the big read; the big read only counts its bytes.
const char kScript[] = R"(
const sleep = ms => new Promise(r => setTimeout(r, ms));
// A reader whose chunks are always ready resolves each read as a microtask and never lets
// another task run; it yields a turn to the event loop after every MiB, as a page that does
// something with the data would, so that the pings measure serving and not the reading loop.
const channel = new MessageChannel();
const turn = () => new Promise(r => { channel.port1.onmessage = r; channel.port2.postMessage(0); });
let stop = false, pingMax = 0, pings = 0, slow = 0;
const pinger = (async () => {
  while (!stop) {
    const t = performance.now();
    await (await fetch('ping.txt?' + pings)).text();
    const took = performance.now() - t;
    pingMax = Math.max(pingMax, took);
    if (took > 100) ++slow;
    ++pings;
    await sleep(20);
  }
})();
await sleep(300);
const t0 = performance.now();
const r = await fetch(entry);
const rd = r.body.getReader();
let first = -1, n = 0;
for (;;) {
  const {done, value} = await rd.read();
  if (done) break;
  if (first < 0) first = performance.now() - t0;
  if ((n >> 20) != ((n + value.length) >> 20)) await turn();
  n += value.length;
}
const total = performance.now() - t0;
await sleep(300);
stop = true;
await pinger;
return [pingMax, first, total, n, pings, slow].join(' ');
)";

fs::path ArchivePath() { return fs::temp_directory_path() / "tolvane-streaming-bench-v1.zip"; }

// Built once in a process of its own (it holds the entries whole) and kept for later runs.
void EnsureArchive() {
  if (fs::exists(ArchivePath())) return;
  const pid_t pid = fork();
  if (pid == 0) {
    TZipWriter writer(build::kArchivePassword);
    writer.Add("site/index.html", kIndex, 1700000000);
    writer.Add("site/ping.txt", "ok", 1700000000);
    {
      std::string data(std::size_t{300} << 20, '\0');
      std::mt19937 gen(5);
      for (char& c : data) c = static_cast<char>(gen() % 16 + 'a');
      writer.Add(kEntries[0], data, 1700000000);
    }
    writer.Add(kEntries[1], std::string(std::size_t{1} << 30, '\0'), 1700000000);
    const std::string bytes = writer.Finish();
    const fs::path part = ArchivePath().string() + ".part";
    std::ofstream(part, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    fs::rename(part, ArchivePath());
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

long PeakKiB(const std::string& status = "/proc/self/status") {
  std::ifstream in(status);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// The largest peak among the web processes this process started (directly or through a
// sandbox launcher).
long PagePeakKiB() {
  long peak = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || name.rfind("WebKitWebProces", 0) != 0) continue;
    // Walk up to this process.
    for (std::string up = pid; !up.empty() && up != "0" && up != "1";) {
      std::ifstream stat("/proc/" + up + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), {});
      const std::size_t close = text.rfind(')');
      if (close == std::string::npos) break;
      std::istringstream rest(text.substr(close + 2));
      std::string state;
      rest >> state >> up;
      if (up == std::to_string(getpid())) {
        peak = std::max(peak, PeakKiB("/proc/" + pid + "/status"));
        break;
      }
    }
  }
  return peak;
}

// A plain HTTP/1.1 server on 127.0.0.1: one thread per connection, one response per connection,
// the archive's bytes made as the streamed road makes them.
class TPlainHttpServer {
public:
  explicit TPlainHttpServer(const TZipReader& zip) : FZip(zip) {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(FSocket, 64) != 0 ||
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    Port = ntohs(address.sin_port);
    std::thread([this] {
      for (int client; (client = ::accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        std::thread([this, client] { Serve(client); }).detach();
    }).detach();  // ends with the window's process
  }
  int Port = 0;

private:
  static void Send(int socket, const void* data, std::size_t size) {
    for (auto* p = static_cast<const char*>(data); size > 0;) {
      const ssize_t sent = ::send(socket, p, size, MSG_NOSIGNAL);
      if (sent <= 0) throw std::runtime_error("gone");
      p += sent;
      size -= static_cast<std::size_t>(sent);
    }
  }

  void Serve(int client) {
    std::string head;
    char buffer[4096];
    for (ssize_t n; head.find("\r\n\r\n") == std::string::npos && (n = ::recv(client, buffer, sizeof buffer, 0)) > 0;)
      head.append(buffer, static_cast<std::size_t>(n));
    const std::size_t start = head.find(' ') + 1, end = head.find(' ', start);
    try {
      const std::string path = start == 0 || end == std::string::npos ? "/" : head.substr(start, end - start);
      std::unique_ptr<TServedContent> stream = ResolveStreamedRequest(FZip, "site", "/" + path).TakeContent();
      if (!stream) {
        const std::string missing = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        Send(client, missing.data(), missing.size());
      } else {
        const std::shared_ptr<TDeferredContent> content = stream->Deferred;
        std::string reply = "HTTP/1.1 200 OK\r\nConnection: close\r\nCache-Control: no-store\r\n";
        if (const std::string type = TSchemeResponse::ContentTypeFor(stream->Name); !type.empty())
          reply += "Content-Type: " + type + "\r\n";
        if (!content) reply += "Content-Length: " + std::to_string(stream->Bytes.Size()) + "\r\n";
        else if (content->Length) reply += "Content-Length: " + std::to_string(*content->Length) + "\r\n";
        reply += "\r\n";
        Send(client, reply.data(), reply.size());
        if (content)
          content->Produce([client](std::span<const std::uint8_t> chunk) { Send(client, chunk.data(), chunk.size()); });
        else
          Send(client, stream->Bytes.Memory(), stream->Bytes.Size());
      }
    } catch (...) {
    }
    ::close(client);
  }

  const TZipReader& FZip;
  int FSocket = -1;
};

// The window's process: serves the archive the chosen way and runs the page's measurement.
enum class TRoad { Whole,
                   Streamed,
                   Http,
                   Undecoded };

// The entry's bytes already made, handed to the streamed road in the decoder's own chunks: what
// the road itself costs with nothing to decode.
std::shared_ptr<TDeferredContent> Undecoded(const TZipReader& zip, const std::string& name) {
  static const auto bytes = [&] {
    auto made = std::make_shared<TMemoryStream>();
    if (zip.Extract(zip.FindFile(name), *made) != TExtractResult::Ok) throw std::runtime_error("cannot extract " + name);
    return made;
  }();
  auto content = std::make_shared<TDeferredContent>();
  content->Length = bytes->Size();
  content->Produce = [](const TDeferredContent::TWrite& write) {
    for (std::size_t at = 0; at < bytes->Size(); at += 64 * 1024)
      write({bytes->Memory() + at, std::min<std::size_t>(64 * 1024, bytes->Size() - at)});
  };
  return content;
}

[[noreturn]] void RunWindow(const std::string& entry, TRoad road, int out) {
  std::string report = "error: no display";
  // Xvfb resets when the previous case's last client has gone, and refuses connections meanwhile.
  bool display = false;
  for (int i = 0; i < 50 && !(display = gtk_init_check(nullptr, nullptr)); ++i) g_usleep(100000);
  if (display) {
    TMappedFile file;
    TZipReader zip(build::kArchivePassword);
    report = "error: the archive cannot be read";
    if (file.Open(ArchivePath().string()).IsOk() && zip.Open(file.Bytes()).IsOk()) {
      TInternetProtocol protocol;
      protocol.SetProtocol("tvp");
      protocol.OnRequestStream = [&](TInternetProtocol&, const std::string& request, std::unique_ptr<TServedContent>& stream) {
        stream = road == TRoad::Whole ? ResolveRequest(zip, "site", request).TakeContent()
                                      : ResolveStreamedRequest(zip, "site", request).TakeContent();
        if (road == TRoad::Undecoded && stream && stream->Deferred) stream->Deferred = Undecoded(zip, entry);
      };
      if (road == TRoad::Undecoded) Undecoded(zip, entry);  // made before the clock starts
      TWebContext::Shared();
      protocol.SetActive(true);
      GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", TWebContext::Shared(), nullptr));
      gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
      gtk_widget_show_all(window);
      TPlainHttpServer server(zip);
      webkit_web_view_load_uri(view, road == TRoad::Http
                                         ? ("http://127.0.0.1:" + std::to_string(server.Port) + "/site/index.html").c_str()
                                         : "tvp://site/index.html");
      testing::PumpUntil([&] { return !webkit_web_view_is_loading(view); });
      const std::string script = "const entry = '" + entry.substr(5) + "';" + kScript;
      report = testing::RunAsync(view, script, std::chrono::minutes(10));
      report += " " + std::to_string(PeakKiB()) + " " + std::to_string(PagePeakKiB());
      TStreamedBody::StopAll();
    }
  }
  report += "\n";
  (void)!write(out, report.data(), report.size());
  _exit(0);
}

void ServeBigEntry(benchmark::State& state) {
  EnsureArchive();
  const std::string entry = kEntries[state.range(0)];
  const auto road = static_cast<TRoad>(state.range(1));
  for (auto _ : state) {
    int pipes[2];
    if (pipe(pipes) != 0) return state.SkipWithError("no pipe");
    const pid_t pid = fork();
    if (pid == 0) {
      close(pipes[0]);
      RunWindow(entry, road, pipes[1]);
    }
    close(pipes[1]);
    std::string report;
    char buffer[256];
    for (ssize_t n; (n = read(pipes[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
    close(pipes[0]);
    waitpid(pid, nullptr, 0);
    std::istringstream in(report);
    double pingMax = 0, first = 0, total = 0, bytes = 0, pings = 0, slow = 0, peak = 0, pagePeak = 0;
    if (!(in >> pingMax >> first >> total >> bytes >> pings >> slow >> peak >> pagePeak)) {
      state.SkipWithError(report.c_str());
      return;
    }
    state.SetIterationTime(total / 1000);
    state.counters["ping_max_ms"] = pingMax;
    state.counters["first_bytes_ms"] = first;
    state.counters["total_s"] = total / 1000;
    state.counters["MiB_per_s"] = bytes / (1 << 20) / (total / 1000);
    state.counters["peak_MiB"] = peak / 1024;
    state.counters["page_peak_MiB"] = pagePeak / 1024;
    state.counters["pings"] = pings;
    state.counters["pings_over_100ms"] = slow;
  }
}
// Arguments: the entry (0: 300 MiB, 1: 1 GiB), then the road: 0 Whole, 1 Streamed, 2 Http,
// 3 Undecoded (the streamed road with the bytes made beforehand; 300 MiB only).
BENCHMARK(ServeBigEntry)
    ->ArgNames({"entry", "road"})
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->Args({0, 3})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The decoder alone: the streamed road's producer of the 300 MiB entry, into nothing.
void DecodeBigEntry(benchmark::State& state) {
  EnsureArchive();
  TMappedFile file;
  TZipReader zip(build::kArchivePassword);
  if (!file.Open(ArchivePath().string()).IsOk() || !zip.Open(file.Bytes()).IsOk())
    return state.SkipWithError("the archive cannot be read");
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    std::unique_ptr<TServedContent> stream = ResolveStreamedRequest(zip, "site", std::string("//") + kEntries[0]).TakeContent();
    if (!stream || !stream->Deferred) return state.SkipWithError("the entry is not streamed");
    stream->Deferred->Produce([&](std::span<const std::uint8_t> chunk) { bytes += chunk.size(); });
  }
  state.counters["MiB_per_s"] = benchmark::Counter(static_cast<double>(bytes) / (1 << 20), benchmark::Counter::kIsRate);
}
BENCHMARK(DecodeBigEntry)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
