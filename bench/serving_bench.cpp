// Serving tvp requests: what the resolution and the template expansion add to extraction, and
// the time from a request to the bytes handed to WebKit.
//   ServePlainPage / ExtractPlainPage               should stay at most 1.05
//   ServeMarkedPage / ExtractMarkedPageAndTemplates should stay at most 2
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Core/ZipReader.h"
#include "Shared/Core/InternetProtocol.h"
#include "Tools/Pack/ZipWriter.h"
#include "Shared/Ui/Scheme/ProtocolHandler.h"

namespace {

using namespace tolvane;

constexpr int kMarkers = 10;

std::string HtmlText(std::size_t size, std::uint32_t seed) {
  static const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "publication", "page",
                                "chapter", "section", "reader", "window", "archive", "template"};
  std::mt19937 rng(seed);
  std::string out;
  while (out.size() < size) {
    out += "<p class=\"para\">";
    for (int i = 0; i < 12; ++i) (out += words[rng() % 13]) += ' ';
    out += "</p>\n";
  }
  out.resize(size);
  return out;
}

std::string MarkedPage() {
  std::string page;
  for (int i = 0; i < kMarkers; ++i) {
    page += HtmlText(10 * 1024, i);
    page += "<!--template:parts/t" + std::to_string(i) + ".html-->";
  }
  return page;
}

std::string ImageBytes(std::size_t size) {
  std::mt19937 rng(7);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(rng());
  return out;
}

struct TFixture {
  std::string Bytes;
  TZipReader Zip{build::kArchivePassword};
  TFixture() {
    TZipWriter writer(build::kArchivePassword);
    writer.Add("site/plain.html", HtmlText(100 * 1024, 99), 1700000000);
    writer.Add("site/marked.html", MarkedPage(), 1700000000);
    for (int i = 0; i < kMarkers; ++i)
      writer.Add("site/parts/t" + std::to_string(i) + ".html", HtmlText(2 * 1024, 100 + i), 1700000000);
    writer.Add("site/img/photo.png", ImageBytes(1 << 20), 1700000000);
    Bytes = writer.Finish();
    if (!Zip.Open(std::span(reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size())).IsOk()) std::abort();
  }
};

const TFixture& Fixture() {
  static const TFixture fixture;
  return fixture;
}

std::size_t Extract(const std::string& path) {
  auto stream = std::make_unique<TMemoryStream>();
  Fixture().Zip.ExtractToStream(path, *stream);
  return stream->Size();
}

void ExtractPlainPage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Extract("site/plain.html"));
}
BENCHMARK(ExtractPlainPage);

void ServePlainPage(benchmark::State& state) {
  for (auto _ : state) {
    TResolvedRequest r = ResolveRequest(Fixture().Zip, "site", "//site/plain.html");
    benchmark::DoNotOptimize(r.Stream->Size());
  }
}
BENCHMARK(ServePlainPage);

void ExtractMarkedPageAndTemplates(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t n = Extract("site/marked.html");
    for (int i = 0; i < kMarkers; ++i) n += Extract("site/parts/t" + std::to_string(i) + ".html");
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(ExtractMarkedPageAndTemplates);

void ServeMarkedPage(benchmark::State& state) {
  for (auto _ : state) {
    TResolvedRequest r = ResolveRequest(Fixture().Zip, "site", "//site/marked.html");
    benchmark::DoNotOptimize(r.Stream->Size());
  }
}
BENCHMARK(ServeMarkedPage);

void Extract1MBImage(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Extract("site/img/photo.png"));
}
BENCHMARK(Extract1MBImage);

// The URL service here registers nothing with an engine: the benchmark calls the registry the
// way WebKit's scheme callback does, on the main thread.
class TBenchUrlService final : public IUrlService {
public:
  void RegisterNameSpace(const std::string&) override {}
  void UnregisterNameSpace(const std::string&) override {}
  void InvokeOnMainThread(const std::function<void()>& fn) override { fn(); }
};

// From the URL to the WebKit response that holds the bytes, headers included: the very code
// that the scheme callback runs before it finishes the request (TProtocolHandler::ResponseFor:
// the registry, the component's event, the resolution, typing and the hand-over).
void RequestTo1MBImageResponse(benchmark::State& state) {
  TProtocolRegistry::SetUrlServiceProvider([] { return std::make_shared<TBenchUrlService>(); });
  TInternetProtocol protocol;
  protocol.SetProtocol("tvp");
  protocol.OnRequestStream = [&](TInternetProtocol&, const std::string& request, std::unique_ptr<TServedContent>& stream) {
    stream = ResolveRequest(Fixture().Zip, "site", request).TakeContent();
  };
  protocol.SetActive(true);
  for (auto _ : state) {
    const auto response = TProtocolHandler::ResponseFor("tvp://site/img/photo.png");
    if (!response) state.SkipWithError("no response");
    benchmark::DoNotOptimize(response.Get());
  }
  protocol.SetActive(false);
}
BENCHMARK(RequestTo1MBImageResponse)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
