#include "Runtime/Core/StreamedRequest.h"

#include <memory>
#include <utility>

#include "Runtime/Core/PageTemplates.h"

namespace tolvane {

TResolvedRequest ResolveStreamedRequest(const TPublicationStore& store, const std::string& rootDir,
                                        const std::string& requestText, std::uint64_t streamAbove) {
  std::string path, movedTo;
  int index = -1;
  try {
    index = FindRequestedEntry(store, requestText, path, &movedTo);
  } catch (...) {
    // Only memory for the lookup can fail here; the whole road reports it as it always has.
    return ResolveRequest(store, rootDir, requestText);
  }
  if (!movedTo.empty()) return MovedRequest(std::move(path), std::move(movedTo));
  if (index < 0 || IsPagePath(path)) return ResolveFoundEntry(store, rootDir, index, std::move(path));
  std::shared_ptr<const TEntryReader> reader = store.OpenReader(index);
  if (!reader || reader->StatedSize() <= streamAbove)
    return ResolveFoundEntry(store, rootDir, index, std::move(path));
  try {
    TResolvedRequest result;
    auto content = std::make_shared<TDeferredContent>();
    content->Length = reader->Length();
    // A fault in the data ends the content where the decoding stopped, as a whole extraction
    // serves what was decoded before it.
    content->Produce = [reader](const TDeferredContent::TWrite& write) {
      static_cast<void>(reader->ReadFrom(0, write));
    };
    content->ProduceFrom = [reader](std::uint64_t offset, const TDeferredContent::TWrite& write) {
      static_cast<void>(reader->ReadFrom(offset, write));
    };
    result.Deferred = std::move(content);
    result.Path = std::move(path);
    return result;
  } catch (...) {
    return ResolveFoundEntry(store, rootDir, index, std::move(path));
  }
}

}  // namespace tolvane
