// Start-up of the runtime against a minimal WebKitGTK window, side by side in one run.
//
// Each iteration starts two processes, one after the other, on the display in DISPLAY:
//   - the runtime with the demo publication (examples/demo) packed by tolvane-pack, and
//   - bench/minimal_browser loading the same site unpacked from file:// (pages as the runtime
//     serves them, templates expanded, written out with "tolvane-pack get"),
// and measures, for each, the time from fork to the index page's load-finished (read from the
// process's standard error: the runtime's diagnostics switch, the minimal window's own line) and
// the peak resident memory of its UI process (VmHWM, read 300 ms after load-finished) and its
// CPU time by then. The counters are medians over the 16 iterations, and the ratios runtime /
// minimal.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/startup_bench
//
// STARTUP_SITE=DIR measures a folder whose pages need no templates instead of the demo (packed
// as it is, its index.html first, both windows 800 x 600), e.g. /usr/share/doc/python3.11/html;
// STARTUP_BASE=BUILD_DIR also packs the site with that build's runtime and packer and measures it
// as a third process of each iteration (counters base_*, and new / base ratios).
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
#include <iterator>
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
  fs::path Dir, Publication, BasePublication, SiteIndex;
  std::string Width = "900", Height = "640";
  TFixture() {
    Dir = fs::temp_directory_path() / ("tolvane-startup-bench-" + std::to_string(getpid()));
    fs::create_directories(Dir);
    const char* site = std::getenv("STARTUP_SITE");
    const char* base = std::getenv("STARTUP_BASE");
    Publication = Dir / "Demo";
    Pack(BuildDir(), site, Publication);
    if (base && *base) {
      BasePublication = Dir / "Base";
      Pack(fs::path(base), site, BasePublication);
    }
    if (site && *site) {
      SiteIndex = fs::path(site) / "index.html";
      Width = "800", Height = "600";
      return;
    }
    // The same site for file://, each page as the runtime serves it.
    const fs::path demo = fs::path(TOLVANE_SOURCE_DIR) / "examples/demo";
    const std::string pack = (BuildDir() / "tolvane-pack").string();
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
  // The demo (site null or empty) or the folder site, packed by build's packer with its runtime.
  static void Pack(const fs::path& build, const char* site, const fs::path& out) {
    const std::string pack = Quote((build / "tolvane-pack").string());
    const std::string runtime = " --runtime " + Quote((build / "tolvane-runtime").string()) + " >/dev/null";
    if (site && *site) {
      Shell(pack + " pack " + Quote(site) + " -o " + Quote(out.string()) +
            " --root site --index site/index.html --allow-outside-links" + runtime);
      return;
    }
    const fs::path demo = fs::path(TOLVANE_SOURCE_DIR) / "examples/demo";
    Shell(pack + " pack " + Quote((demo / "site").string()) + " -o " + Quote(out.string()) +
          " --root site --index site/index.html --config " + Quote((demo / "tv-config.ini").string()) + runtime);
  }
};

long PeakRssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// User and system time of the process so far, in milliseconds.
double CpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; fields >> field && i <= 15; ++i)
    if (i >= 14) ticks += std::atof(field.c_str());  // utime and stime
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct TSample {
  double Ms = 0;
  double RssMiB = 0;
  double CpuMs = 0;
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
    sample.CpuMs = CpuMs(pid);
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
  struct TSide {
    std::vector<std::string> Argv;
    std::map<std::string, std::string> Env;
    std::string Marker;
    std::vector<double> Ms, Rss, Cpu;
  };
  const std::map<std::string, std::string> diag = {{"TOLVANE_DIAGNOSTICS", "1"}};
  std::vector<TSide> sides = {
      {{fixture.Publication.string()}, diag, "load-finished main", {}, {}, {}},
      {{(BuildDir() / "bench/minimal_browser").string(), "file://" + fixture.SiteIndex.string(), fixture.Width,
        fixture.Height},
       {},
       "load-finished",
       {},
       {},
       {}}};
  if (!fixture.BasePublication.empty()) sides.push_back({{fixture.BasePublication.string()}, diag, "load-finished main", {}, {}, {}});
  for (auto _ : state) {
    // Alternate the order, so that no side always starts with warm caches of the others.
    const bool forward = sides[0].Ms.size() % 2 == 0;
    for (std::size_t k = 0; k < sides.size(); ++k) {
      TSide& side = sides[forward ? k : sides.size() - 1 - k];
      const TSample sample = Measure(side.Argv, side.Env, side.Marker);
      side.Ms.push_back(sample.Ms);
      side.Rss.push_back(sample.RssMiB);
      side.Cpu.push_back(sample.CpuMs);
    }
    state.SetIterationTime(sides[0].Ms.back() / 1000.0);
  }
  const auto report = [&](const std::string& name, const TSide& side, const TSide& against, const std::string& ratio) {
    state.counters[name + "_ms"] = Median(side.Ms);
    state.counters[name + "_cpu_ms"] = Median(side.Cpu);
    state.counters[name + "_rss_MiB"] = Median(side.Rss);
    state.counters[ratio + "time_ratio"] = Median(side.Ms) / Median(against.Ms);
    state.counters[ratio + "cpu_ratio"] = Median(side.Cpu) / Median(against.Cpu);
    state.counters[ratio + "rss_ratio"] = Median(side.Rss) / Median(against.Rss);
  };
  state.counters["minimal_ms"] = Median(sides[1].Ms);
  state.counters["minimal_cpu_ms"] = Median(sides[1].Cpu);
  state.counters["minimal_rss_MiB"] = Median(sides[1].Rss);
  report("runtime", sides[0], sides[1], "");
  if (sides.size() > 2) {
    report("base", sides[2], sides[1], "base_");
    state.counters["new_vs_base_time"] = Median(sides[0].Ms) / Median(sides[2].Ms);
    state.counters["new_vs_base_cpu"] = Median(sides[0].Cpu) / Median(sides[2].Cpu);
    state.counters["new_vs_base_rss"] = Median(sides[0].Rss) / Median(sides[2].Rss);
  }
}
BENCHMARK(BM_StartupRuntimeVsMinimalWebKit)->UseManualTime()->Iterations(16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
