// Start-up of the runtime against a minimal WebKitGTK window, side by side in one run.
//
// Each iteration starts two processes, one after the other, on the display in DISPLAY:
//   - the runtime with the demo publication (examples/demo) packed by tolvane-pack, and
//   - bench/minimal_browser loading the same site unpacked from file:// (pages as the runtime
//     serves them, templates expanded, written out with "tolvane-pack get"),
// and measures, for each, the time from fork to the index page's load-finished (read from the
// process's standard error: the runtime's diagnostics switch, the minimal window's own line) and
// the peak resident memory of its UI process (VmHWM, read 300 ms after load-finished). The
// counters are medians over the iterations, and the ratios runtime / minimal.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/startup_bench
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

fs::path BuildDir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

struct TFixture {
  fs::path Dir, Publication, SiteIndex;
  TFixture() {
    Dir = fs::temp_directory_path() / ("tolvane-startup-bench-" + std::to_string(getpid()));
    fs::create_directories(Dir);
    const fs::path demo = fs::path(TOLVANE_SOURCE_DIR) / "examples/demo";
    const std::string pack = (BuildDir() / "tolvane-pack").string();
    Publication = Dir / "Demo";
    Shell(Quote(pack) + " pack " + Quote((demo / "site").string()) + " -o " + Quote(Publication.string()) +
          " --root site --index site/index.html --config " + Quote((demo / "tv-config.ini").string()) +
          " --runtime " + Quote((BuildDir() / "tolvane-runtime").string()) + " >/dev/null");
    // The same site for file://, each page as the runtime serves it.
    fs::copy(demo / "site", Dir / "site", fs::copy_options::recursive);
    for (const auto& entry : fs::directory_iterator(Dir / "site")) {
      if (entry.path().extension() != ".html") continue;
      Shell(Quote(pack) + " get " + Quote(Publication.string()) + " " +
            Quote("tvp://site/" + entry.path().filename().string()) + " > " + Quote(entry.path().string()));
    }
    SiteIndex = Dir / "site/index.html";
  }
  ~TFixture() {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
};

long PeakRssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

struct TSample {
  double Ms = 0;
  double RssMiB = 0;
};

// Starts argv, waits for a line containing marker on its standard error, samples, ends it.
TSample Measure(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                const std::string& marker) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string text;
  TSample sample;
  bool found = false;
  while (!found) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;
    char buffer[4096];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    found = text.find(marker) != std::string::npos;
  }
  sample.Ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (found) {
    usleep(300000);
    sample.RssMiB = static_cast<double>(PeakRssKiB(pid)) / 1024.0;
  }
  kill(pid, SIGTERM);
  // Keep draining so that the process never blocks on a full pipe while it ends.
  for (char buffer[4096]; read(fds[0], buffer, sizeof buffer) > 0;) {}
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!found) throw std::runtime_error(argv[0] + " never reported load-finished: " + text);
  return sample;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

void BM_StartupRuntimeVsMinimalWebKit(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no DISPLAY: run under xvfb-run");
    return;
  }
  TFixture fixture;
  const std::vector<std::string> runtime = {fixture.Publication.string()};
  const std::vector<std::string> minimal = {(BuildDir() / "bench/minimal_browser").string(),
                                            "file://" + fixture.SiteIndex.string(), "900", "640"};
  std::vector<double> rt, mt, rr, mr;
  for (auto _ : state) {
    // Alternate the order, so that neither side always starts with warm caches of the other.
    const bool runtimeFirst = rt.size() % 2 == 0;
    TSample a, b;
    if (runtimeFirst) a = Measure(runtime, {{"TOLVANE_DIAGNOSTICS", "1"}}, "load-finished main");
    b = Measure(minimal, {}, "load-finished");
    if (!runtimeFirst) a = Measure(runtime, {{"TOLVANE_DIAGNOSTICS", "1"}}, "load-finished main");
    rt.push_back(a.Ms);
    rr.push_back(a.RssMiB);
    mt.push_back(b.Ms);
    mr.push_back(b.RssMiB);
    state.SetIterationTime(a.Ms / 1000.0);
  }
  state.counters["runtime_ms"] = Median(rt);
  state.counters["minimal_ms"] = Median(mt);
  state.counters["time_ratio"] = Median(rt) / Median(mt);
  state.counters["runtime_rss_MiB"] = Median(rr);
  state.counters["minimal_rss_MiB"] = Median(mr);
  state.counters["rss_ratio"] = Median(rr) / Median(mr);
}
BENCHMARK(BM_StartupRuntimeVsMinimalWebKit)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
