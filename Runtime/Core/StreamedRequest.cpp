#include "Runtime/Core/StreamedRequest.h"

#include <memory>
#include <utility>

#include "Runtime/Core/PageTemplates.h"

namespace tolvane {

TResolvedRequest ResolveStreamedRequest(const TPublicationStore& store, const std::string& rootDir,
                                        const std::string& requestText, std::uint64_t streamAbove) {
  const auto* archive = dynamic_cast<const TZipReader*>(&store);
  if (!archive) return ResolveRequest(store, rootDir, requestText);
  const TZipReader& zip = *archive;
  std::string path;
  int index = -1;
  try {
    index = FindRequestedEntry(zip, requestText, path);
  } catch (...) {
    // Only memory for the lookup can fail here; the whole road reports it as it always has.
    return ResolveRequest(zip, rootDir, requestText);
  }
  if (index < 0 || IsPagePath(path) || zip.UncompressedSize(index) <= streamAbove)
    return ResolveFoundEntry(zip, rootDir, index, std::move(path));
  try {
    TResolvedRequest result;
    auto content = std::make_shared<TDeferredContent>();
    content->Length = zip.BackedSize(index);
    // A fault in the data ends the content where the decoding stopped, as a whole extraction
    // serves what was decoded before it.
    content->Produce = [&zip, index](const TDeferredContent::TWrite& write) {
      static_cast<void>(zip.ExtractInChunks(index, write, 0));
    };
    result.Stream = std::make_unique<TMemoryStream>();
    result.Stream->SetName(path);
    result.Stream->SetDeferred(std::move(content));
    result.Path = std::move(path);
    return result;
  } catch (...) {
    return ResolveFoundEntry(zip, rootDir, index, std::move(path));
  }
}

}  // namespace tolvane
