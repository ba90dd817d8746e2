// Feeds arbitrary bytes to the archive reader: opening, listing, lookups and extraction of
// every entry must never crash, hang or read outside the bytes, whatever the directory says;
// and every way of extracting (the fast path, the streaming path, in chunks) must give the
// same bytes and the same result; and the same bytes read from a file by position (as the
// runtime reads its own program file) must open and extract exactly as they do from memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "BuildConfig.h"
#include "Runtime/Core/ZipReader.h"

namespace {

// The input written to a file in memory, for the reader that reads by position.
int FileOf(const std::uint8_t* data, std::size_t size) {
  static const int fd = memfd_create("zip-reader-fuzz", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 0) != 0) __builtin_trap();
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) __builtin_trap();
    done += static_cast<std::size_t>(n);
  }
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tolvane::TZipReader zip(tolvane::build::kArchivePassword);
  tolvane::TZipReader fromFile(tolvane::build::kArchivePassword);
  const tolvane::TOpenResult opened = zip.Open({data, size});
  if (fromFile.Open({data, size}, {FileOf(data, size), 0}).Message() != opened.Message()) __builtin_trap();
  if (!opened.IsOk()) return 0;
  const int count = zip.Count();
  for (int i = 0; i < count && i < 64; ++i) {
    const std::string& name = zip.Name(i);
    const int found = zip.FindFile(name);
    // A name finds an entry of the same name (itself, a later duplicate), or nothing for a bad name.
    if (found >= 0 && zip.Name(found).size() != name.size()) __builtin_trap();
    tolvane::TMemoryStream stream;
    const tolvane::TExtractResult r = zip.Extract(i, stream);
    if (r == tolvane::TExtractResult::Ok && stream.Size() != zip.UncompressedSize(i)) __builtin_trap();
    tolvane::TMemoryStream read;
    if (fromFile.Extract(i, read) != r || read.View() != stream.View()) __builtin_trap();
    tolvane::TMemoryStream streamed;
    if (zip.Extract(i, streamed, tolvane::TInflatePath::Streaming) != r || streamed.View() != stream.View())
      __builtin_trap();
    std::string chunks;
    const tolvane::TExtractResult c = zip.ExtractInChunks(
        i, [&](std::span<const std::uint8_t> b) { chunks.append(reinterpret_cast<const char*>(b.data()), b.size()); }, 0);
    if (c != r || chunks != stream.View()) __builtin_trap();
    // Reading from an offset (as ranges of audio and video are served) gives the entry's own
    // bytes from there, also when a second reading reuses what the first noted on the way.
    if (const auto reader = zip.OpenReader(i); reader && r == tolvane::TExtractResult::Ok) {
      for (const std::uint64_t offset : {std::uint64_t{stream.Size() / 2}, std::uint64_t{0}, std::uint64_t{stream.Size() / 2}}) {
        std::string read;
        const tolvane::TExtractResult f = reader->ReadFrom(
            offset, [&](std::span<const std::uint8_t> b) { read.append(reinterpret_cast<const char*>(b.data()), b.size()); });
        if (f != r || read != stream.View().substr(static_cast<std::size_t>(offset))) __builtin_trap();
      }
    }
    // A size vouched for is the one an intact entry gives.
    if (const auto backed = zip.BackedSize(i); r == tolvane::TExtractResult::Ok && backed && *backed != stream.Size())
      __builtin_trap();
  }
  tolvane::TMemoryStream stream;
  zip.ExtractToStream("tv-config", stream);
  zip.FindFile("SITE/INDEX.HTML");
  return 0;
}
