// The request text of a tvp URL: decoding, the UTF-8 reading of escapes, trimming, cutting and
// the lookup in a small archive. No crash, and the path keeps its promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "BuildConfig.h"
#include "Runtime/Core/RequestResolver.h"
#include "Shared/Core/Utf.h"
#include "Tools/Pack/ZipWriter.h"

namespace {

using namespace tolvane;

struct TArchive {
  std::string Bytes;
  TZipReader Zip{build::kArchivePassword};
  TArchive() {
    TZipWriter writer(build::kArchivePassword);
    writer.Add("site/index.html", "<!--template:head.html-->", 1700000000);
    writer.Add("site/head.html", "H", 1700000000);
    writer.Add("site/my page.html", "blank", 1700000000);
    writer.Add("site/caf\xC3\xA9.html", "accent", 1700000000);
    writer.Add("site/img/a.png", "PNG", 1700000000);
    writer.Add("tv-config", "[Tolvane]\r\nAppPassword=secret\r\n", 1700000000);
    Bytes = writer.Finish();
    if (!Zip.Open(std::span(reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size())).empty()) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TArchive archive;
  const std::string text(reinterpret_cast<const char*>(data), size);

  const std::string path = RequestPath(text);
  if (!path.empty() && path.front() == '/') std::abort();
  if (path.find_first_of("?#") != std::string::npos) std::abort();
  if (utf::IsValidUtf8(text) && !utf::IsValidUtf8(path)) std::abort();

  const TResolvedRequest served = ResolveRequest(archive.Zip, "site", text);
  if (served.Stream && served.Path.empty()) std::abort();
  if (!served.ErrorMessage.empty()) std::abort();  // nothing here can fail to extract
  if (served.Stream && served.Stream->View() == "[Tolvane]\r\nAppPassword=secret\r\n") std::abort();
  return 0;
}
