// Where a publication's files come from: the archive of a packed publication (TZipReader) or,
// while its author previews it, the site folder itself (TFolderStore). Request resolution,
// templates and file actions speak only this interface, so a preview finds and serves exactly
// what the packed publication would.
#pragma once

#include <string_view>

#include "Shared/Core/MemoryStream.h"

namespace tolvane {

// How an extraction went. Only Ok and Empty mean the stream holds the whole entry; every other
// result must be looked at, so discarding one is a compile-time warning.
enum class [[nodiscard]] TExtractResult{Ok, Absent, Empty, WrongPassword, Damaged, CrcMismatch, Unsupported};
const char* ToString(TExtractResult result);

class TPublicationStore {
public:
  virtual ~TPublicationStore() = default;

  // Index of the entry called name (the whole archive path, root folder included; ASCII
  // letters without regard to case, everything else exact, "/" and "\" apart; the later of
  // two matches), or -1. Never throws.
  virtual int FindFile(std::string_view name) const = 0;
  // Appends the entry's bytes to stream at its position and says how it went; a failing entry
  // leaves what was read before the failure. Never throws.
  virtual TExtractResult Extract(int index, TMemoryStream& stream) const = 0;
  // A sealed entry of a protected publication: one that does not open whole is never served in
  // part.
  virtual bool IsSealed(int /*index*/) const { return false; }

  // FindFile, then Extract; an absent or failing entry raises nothing.
  void ExtractToStream(std::string_view name, TMemoryStream& stream) const;
};

}  // namespace tolvane
