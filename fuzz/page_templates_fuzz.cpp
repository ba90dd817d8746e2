// Template expansion of arbitrary page bytes against a small archive whose templates include
// themselves and each other: no crash, and the page never grows past the bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "BuildConfig.h"
#include "Runtime/Core/PageTemplates.h"
#include "Tools/Pack/ZipWriter.h"

namespace {

using namespace tolvane;

struct TArchive {
  std::string Bytes;
  TZipReader Zip{build::kArchivePassword};
  TArchive() {
    TZipWriter writer(build::kArchivePassword);
    writer.Add("site/a.html", "A<!--template:b.html-->", 1700000000);
    writer.Add("site/b.html", "B<!--TEMPLATE:c.html-->", 1700000000);
    writer.Add("site/c.html", "C\xE9\r\n", 1700000000);
    writer.Add("site/self.html", "s<!--template:self.html-->", 1700000000);
    writer.Add("site/twice.html", "<!--template:twice.html--><!--template:twice.html-->", 1700000000);
    writer.Add("site/ping.html", "1<!--template:pong.html-->", 1700000000);
    writer.Add("site/pong.html", "2<!--template:ping.html-->", 1700000000);
    writer.Add("site/\xC3\xA9.html", "<!--template:a.html-->", 1700000000);
    writer.Add("site/e.html", "", 1700000000);
    Bytes = writer.Finish();
    if (!Zip.Open(std::span(reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size())).empty()) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TArchive archive;
  const std::string page(reinterpret_cast<const char*>(data), size);
  TMemoryStream stream;
  stream.Write(page);
  // A smaller size bound than the runtime's keeps each run quick; the code path is the same.
  const TTemplateLimits limits{32, 256 * 1024};
  ExpandTemplates(archive.Zip, "site", "site/page.html", stream, limits);
  if (stream.Size() > std::max(limits.MaxBytes, size)) std::abort();
  if (page.find("<!--template") == std::string::npos && stream.View() != page) std::abort();
  return 0;
}
