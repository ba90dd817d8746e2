// The cost of a window.external call from page script, against a plain script function call
// and against a fetch() of a tiny tvp entry, measured by the page itself in one browser window
// of the runtime's kind (the real engine, the real engine extension, the real tvp serving).
//
// Each iteration runs, in the page: appParamCount() 10,000 times, a plain script function
// returning the same text 1,000,000 times (the page's clock is too coarse for fewer), and fetch() + text() of a 2-byte tvp entry 200 times
// (one after the other). Counters: microseconds per call (medians over the iterations) and the
// ratios bridge / plain and fetch / bridge.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/bridge_bench
#include <benchmark/benchmark.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Shared/Core/InternetProtocol.h"
#include "Shared/Core/MemoryStream.h"
#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Bridge/ExtensionInstaller.h"
#include "Shared/Ui/Browser/BrowserForm.h"
#include "Shared/Ui/Shell/GObjectPtr.h"
#include "Shared/Ui/Browser/WebContext.h"

using Clock = std::chrono::steady_clock;
using namespace tolvane;

namespace {

void PumpUntil(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(120)) {
  const auto end = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > end) throw std::runtime_error("timed out");
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(200);
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : (v[(v.size() - 1) / 2] + v[v.size() / 2]) / 2;
}

std::string EvalText(WebKitWebView* view, const std::string& script) {
  struct TState {
    bool Done = false;
    std::string Value;
  };
  // Shared with the callback, which may come after the wait below has given up.
  const auto state = std::make_shared<TState>();
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<std::shared_ptr<TState>> owned(static_cast<std::shared_ptr<TState>*>(data));
        TState* s = owned->get();
        const auto value = TGObjectPtr<JSCValue>::Adopt(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
        if (value) {
          const TGCharPtr text(jsc_value_to_string(value.Get()));
          s->Value = text ? text.get() : "";
        }
        s->Done = true;
      },
      new std::shared_ptr<TState>(state));
  PumpUntil([&] { return state->Done; });
  return state->Value;
}

constexpr char kPage[] = R"(<!DOCTYPE html><html><head><title>bench</title><script>
function plain() { return '3'; }
async function measure() {
  const N = 10000, P = 1000000, F = 200;
  let sink = 0, t = performance.now();
  for (let i = 0; i < N; ++i) sink += external.appParamCount().length;
  const bridge = (performance.now() - t) * 1000 / N;
  t = performance.now();
  for (let i = 0; i < P; ++i) sink += plain().length;
  const direct = (performance.now() - t) * 1000 / P;
  t = performance.now();
  for (let i = 0; i < F; ++i) sink += (await (await fetch('tiny.txt')).text()).length;
  const fetched = (performance.now() - t) * 1000 / F;
  window.sink = sink;
  return bridge + ' ' + direct + ' ' + fetched;
}
</script></head><body>bench</body></html>)";

void BM_BridgeCallVsPlainCallVsFetch(benchmark::State& state) {
  if (!gtk_init_check(nullptr, nullptr)) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  TApplication::SetTitle("Bridgebench");
  TWebContext::Shared();
  TExtensionInstaller::SetCommandLine("/usr/bin/bridge_bench", {"a", "b", "c"});
  const std::map<std::string, std::string> files = {{"//site/index.html", kPage}, {"//site/tiny.txt", "ok"}};
  TInternetProtocol protocol;
  protocol.SetProtocol("tvp");
  protocol.OnRequestStream = [&](TInternetProtocol&, const std::string& request, std::unique_ptr<TServedContent>& stream) {
    const auto file = files.find(request);
    if (file == files.end()) return;
    stream = std::make_unique<TServedContent>();
    stream->Bytes.Write(file->second);
  };
  protocol.SetActive(true);

  TBrowserForm form(nullptr, nullptr);
  gtk_widget_show(GTK_WIDGET(form.Form()));
  form.Navigate("tvp://site/index.html");
  PumpUntil([&] { return !webkit_web_view_is_loading(form.WebBrowser) && EvalText(form.WebBrowser, "typeof measure") == "function"; });
  if (EvalText(form.WebBrowser, "typeof window.external") != "object") {
    state.SkipWithError("no window.external in the page");
    return;
  }
  auto run = [&] {
    EvalText(form.WebBrowser, "window.result = ''; measure().then(r => window.result = r); 1");
    std::string result;
    PumpUntil([&] { result = EvalText(form.WebBrowser, "window.result"); return !result.empty(); });
    std::istringstream in(result);
    double bridge = 0, direct = 0, fetched = 0;
    in >> bridge >> direct >> fetched;
    return std::vector<double>{bridge, direct, fetched};
  };
  run();  // warm-up: the engine compiles the loops and opens the scheme's path

  std::vector<double> bridge, direct, fetched;
  for (auto _ : state) {
    const auto r = run();
    bridge.push_back(r[0]);
    direct.push_back(r[1]);
    fetched.push_back(r[2]);
  }
  const double b = Median(bridge), d = Median(direct), f = Median(fetched);
  state.counters["bridge_us"] = b;
  state.counters["plain_us"] = d;
  state.counters["fetch_us"] = f;
  state.counters["bridge_per_plain"] = d > 0 ? b / d : 0;
  state.counters["fetch_per_bridge"] = b > 0 ? f / b : 0;
}
BENCHMARK(BM_BridgeCallVsPlainCallVsFetch)->Iterations(7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
