// A page reading a big entry through fetch while it fetches a 2-byte entry every 20 ms, in a
// real window: today's whole extraction inside the request event (Whole) against streaming
// from a thread of its own (Streamed), side by side in one run. Each case runs in a process of
// its own, so that its peak memory is its own:
//   ping_max_ms     the longest ping (how long serving stood still)
//   first_bytes_ms  from the big request to its first bytes in the page
//   total_s         from the big request to its last byte; MiB_per_s the same as throughput
//   peak_MiB        the window process's peak resident memory (VmHWM)
//   pings, pings_over_100ms  how many pings there were, and how many took longer than 100 ms
// Entries: 300 MiB of data that compresses about 2:1, and 1 GiB of zeros (1 MB compressed).
//
//   nice -n 10 xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/streaming_bench
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "BuildConfig.h"
#include "Runtime/Core/Payload.h"
#include "Runtime/Core/StreamedRequest.h"
#include "Shared/Core/InternetProtocol.h"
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

long PeakKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// The window's process: serves the archive the chosen way and runs the page's measurement.
[[noreturn]] void RunWindow(const std::string& entry, bool streamed, int out) {
  std::string report = "error";
  if (gtk_init_check(nullptr, nullptr)) {
    TMappedFile file;
    TZipReader zip(build::kArchivePassword);
    if (file.Open(ArchivePath().string()).IsOk() && zip.Open(file.Bytes()).IsOk()) {
      TInternetProtocol protocol;
      protocol.SetProtocol("tvp");
      protocol.OnRequestStream = [&](TInternetProtocol&, const std::string& request, std::unique_ptr<TMemoryStream>& stream) {
        stream = streamed ? ResolveStreamedRequest(zip, "site", request).Stream : ResolveRequest(zip, "site", request).Stream;
      };
      TWebContext::Shared();
      protocol.SetActive(true);
      GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", TWebContext::Shared(), nullptr));
      gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
      gtk_widget_show_all(window);
      webkit_web_view_load_uri(view, "tvp://site/index.html");
      testing::PumpUntil([&] { return !webkit_web_view_is_loading(view); });
      const std::string script = "const entry = '" + entry.substr(5) + "';" + kScript;
      report = testing::RunAsync(view, script, std::chrono::minutes(10));
      report += " " + std::to_string(PeakKiB());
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
  const bool streamed = state.range(1) != 0;
  for (auto _ : state) {
    int pipes[2];
    if (pipe(pipes) != 0) return state.SkipWithError("no pipe");
    const pid_t pid = fork();
    if (pid == 0) {
      close(pipes[0]);
      RunWindow(entry, streamed, pipes[1]);
    }
    close(pipes[1]);
    std::string report;
    char buffer[256];
    for (ssize_t n; (n = read(pipes[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<std::size_t>(n));
    close(pipes[0]);
    waitpid(pid, nullptr, 0);
    std::istringstream in(report);
    double pingMax = 0, first = 0, total = 0, bytes = 0, pings = 0, slow = 0, peak = 0;
    if (!(in >> pingMax >> first >> total >> bytes >> pings >> slow >> peak)) {
      state.SkipWithError(report.c_str());
      return;
    }
    state.SetIterationTime(total / 1000);
    state.counters["ping_max_ms"] = pingMax;
    state.counters["first_bytes_ms"] = first;
    state.counters["total_s"] = total / 1000;
    state.counters["MiB_per_s"] = bytes / (1 << 20) / (total / 1000);
    state.counters["peak_MiB"] = peak / 1024;
    state.counters["pings"] = pings;
    state.counters["pings_over_100ms"] = slow;
  }
}
// Arguments: the entry (0: 300 MiB, 1: 1 GiB), then 0 for Whole, 1 for Streamed.
BENCHMARK(ServeBigEntry)
    ->ArgNames({"entry", "streamed"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
