// The request text of a tvp URL: decoding, the UTF-8 reading of escapes, trimming, cutting and
// the lookup in a small archive. No crash, and the path keeps its promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzArchive.h"
#include "Runtime/Core/RequestResolver.h"
#include "Shared/Core/Utf.h"

namespace {

using namespace tolvane;

const TFuzzArchive& Archive() {
  static const TFuzzArchive archive({
      {"site/index.html", "<!--template:head.html-->"},
      {"site/head.html", "H"},
      {"site/my page.html", "blank"},
      {"site/caf\xC3\xA9.html", "accent"},
      {"site/img/a.png", "PNG"},
      {"tv-config", "[Tolvane]\r\nAppPassword=secret\r\n"},
  });
  return archive;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::string path = RequestPath(text);
  if (!path.empty() && path.front() == '/') std::abort();
  if (path.find_first_of("?#") != std::string::npos) std::abort();
  if (utf::IsValidUtf8(text) && !utf::IsValidUtf8(path)) std::abort();

  const TResolvedRequest served = ResolveRequest(Archive().Zip(), "site", text);
  if (served.Stream && served.Path.empty()) std::abort();
  if (!served.ErrorMessage.empty()) std::abort();  // nothing here can fail to extract
  if (served.Stream && served.Stream->View() == "[Tolvane]\r\nAppPassword=secret\r\n") std::abort();
  return 0;
}
