// What the runtime's start-up spends on each of its own steps before the index page shows,
// one by one, against the whole start (startup_bench):
//   ContentTypeTable  reading and parsing the web's content-type table (first tvp request)
//   StyleCheck        checking every built-in style sheet (discovering the styles)
//   ExtensionWrite    writing the page-scripting extension out of the resources to a file
#include <benchmark/benchmark.h>
#include <gio/gio.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "Shared/Core/ContentTypes.h"
#include "Shared/Ui/Styles/StyleManager.h"

extern "C" GResource* tolvane_get_resource(void);
extern "C" GResource* tolvane_bridge_get_resource(void);

namespace {

using namespace tolvane;

void ContentTypeTable(benchmark::State& state) {
  for (auto _ : state) {
    std::ifstream in(TContentTypes::kWebTablePath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const TContentTypes table(text.str());
    benchmark::DoNotOptimize(table.Find("html"));
  }
}
BENCHMARK(ContentTypeTable)->Unit(benchmark::kMicrosecond);

void StyleCheck(benchmark::State& state) {
  (void)tolvane_get_resource();
  const char* folder = "/org/tolvane/runtime/styles/";
  for (auto _ : state) {
    gchar** children = g_resources_enumerate_children(folder, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    for (gchar** child = children; child && *child; ++child) {
      const std::string path = std::string(folder) + *child;
      GBytes* bytes = g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
      if (!bytes) continue;
      gsize size = 0;
      const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      try {
        benchmark::DoNotOptimize(TStyleManager::CheckStyle(*child, std::string_view(data, size)));
      } catch (...) {
      }
      g_bytes_unref(bytes);
    }
    g_strfreev(children);
  }
}
BENCHMARK(StyleCheck)->Unit(benchmark::kMicrosecond);

void ExtensionWrite(benchmark::State& state) {
  (void)tolvane_bridge_get_resource();
  const std::string path = "/tmp/tolvane-startup-parts-" + std::to_string(getpid()) + ".so";
  for (auto _ : state) {
    GBytes* bytes = g_resources_lookup_data("/org/tolvane/bridge/libtolvane-bridge.so", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) {
      state.SkipWithError("no extension in the resources");
      break;
    }
    gsize size = 0;
    const void* data = g_bytes_get_data(bytes, &size);
    // A fresh file each time, as the runtime writes one into a new folder.
    g_file_set_contents(path.c_str(), static_cast<const char*>(data), static_cast<gssize>(size), nullptr);
    state.counters["bytes"] = static_cast<double>(size);
    g_bytes_unref(bytes);
    state.PauseTiming();
    std::remove(path.c_str());
    state.ResumeTiming();
  }
  std::remove(path.c_str());
}
BENCHMARK(ExtensionWrite)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
