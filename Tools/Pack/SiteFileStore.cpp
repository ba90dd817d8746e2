/*
 * Serves a list of site files as a store: names are mapped to list positions once, and Extract
 * reads the file at a position from disk on each call. The list is held by reference, so it must
 * outlive the store unchanged.
 */
#include "Tools/Pack/SiteFileStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "Shared/Core/TextRules.h"

namespace tolvane {
TSiteFileStore::TSiteFileStore(const std::vector<TSiteFile>& files) : FFiles(files) {
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Later files overwrite the lowered key: with A.html at 2 and a.html at 5, "A.html" finds 2
    // but "A.HTML" finds 5.
    FIndex[AsciiLower(files[i].Name)] = static_cast<int>(i);
    FExact[files[i].Name] = static_cast<int>(i);
  }
}

int TSiteFileStore::FindFile(std::string_view name) const {
  // The exact name first; another letter case finds the last file of the name.
  if (const auto exact = FExact.find(std::string(name)); exact != FExact.end()) return exact->second;
  const auto it = FIndex.find(AsciiLower(name));
  return it == FIndex.end() ? -1 : it->second;
}

TExtractResult TSiteFileStore::Extract(int index, TMemoryStream& stream) const {
  if (index < 0 || index >= Count()) return TExtractResult::Absent;
  const int fd = ::open(FFiles[static_cast<std::size_t>(index)].Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return TExtractResult::Damaged;
  TExtractResult result = TExtractResult::Empty;
  try {
    char buffer[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      // Chunks written before the failure stay in stream, so Damaged can come with partial
      // content.
      if (n < 0) result = TExtractResult::Damaged;
      if (n <= 0) break;
      stream.Write(buffer, static_cast<std::size_t>(n));
      result = TExtractResult::Ok;
    }
  } catch (const std::bad_alloc&) {
    result = TExtractResult::Damaged;
  }
  ::close(fd);
  return result;
}

}  // namespace tolvane
