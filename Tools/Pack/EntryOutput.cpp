/*
 * Turns --max-size into a byte limit, compares an entry's declared size with it, and streams the
 * entry to standard output. WriteEntryToStdout applies no limit of its own, so a caller runs
 * CheckDeclaredSize first.
 */
#include "Tools/Pack/EntryOutput.h"

#include <stdexcept>
#include <string_view>

#include "Shared/Core/StrUtils.h"
#include "Tools/Pack/ToolIo.h"

namespace tolvane {

std::uint64_t MaxEntrySize(const TParsedArgs& parsed) {
  const std::string* given = parsed.Get("--max-size");
  return given ? ParseByteSize(*given, "--max-size") : kDefaultMaxEntrySize;
}

void CheckDeclaredSize(const TZipReader& zip, int index, const std::string& name, std::uint64_t limit) {
  const std::uint64_t declared = zip.UncompressedSize(index);
  if (declared <= limit) return;
  // The exact count is printed as it is; only the readable form is capped at INT64_MAX, because
  // FormatByteSize is given a signed value.
  throw std::runtime_error(
      name + " declares " + std::to_string(declared) + " bytes (" +
      TStrUtils::FormatByteSize(static_cast<std::int64_t>(declared > INT64_MAX ? INT64_MAX : declared)) +
      "), more than the limit of " + std::to_string(limit) + " bytes; raise it with --max-size SIZE (e.g. --max-size 8G)");
}

TExtractResult WriteEntryToStdout(const TZipReader& zip, int index) {
  return zip.ExtractInChunks(
      index,
      [](std::span<const std::uint8_t> chunk) {
        WriteStdout({reinterpret_cast<const char*>(chunk.data()), chunk.size()});
      },
      kWholeEntryBuffer);
}

}  // namespace tolvane
