// Content and one-entry archives that the protected-serving and media-seek benchmarks share,
// made the same way in every run so that their figures compare.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>

#include "BuildConfig.h"
#include "Runtime/Core/AccessPassword.h"
#include "Runtime/Core/SealedEntry.h"
#include "Runtime/Core/ZipReader.h"
#include "Tools/Pack/ZipWriter.h"

namespace tolvane::bench {

// Bytes that do not compress, like a video's.
inline std::string Random(std::size_t size) {
  std::mt19937_64 gen(2);
  std::string s(size, '\0');
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    const std::uint64_t v = gen();
    std::memcpy(&s[i], &v, 8);
  }
  return s;
}

// Page-like text that Deflate takes about 3:1.
inline std::string Text(std::size_t size) {
  std::mt19937 gen(1);
  static const char* words[] = {"publication", "page", "the", "of", "window", "archive", "and", "script",
                                "style", "<p>", "</p>", "<a href=\"", "\">", "table", "image", "reader",
                                "index", "a", "to", "settings", "\n"};
  std::string s;
  while (s.size() < size) {
    s += words[gen() % 21];
    s += (gen() % 7 == 0) ? std::to_string(gen() % 100000) : " ";
  }
  s.resize(size);
  return s;
}

// The content key of the benchmarks' protected publications (a fixed value: no password is
// derived in a benchmark).
inline TContentKey BenchKey() {
  std::uint8_t bytes[32];
  std::memset(bytes, 5, sizeof bytes);
  return TContentKey(bytes);
}

// An archive of one entry, kept open for the whole run.
struct TOneEntryArchive {
  std::string Bytes;
  TZipReader Zip{build::kArchivePassword};
};

// Fills archive with name holding content, stored or deflated, sealed under BenchKey when asked.
inline void BuildOneEntry(TOneEntryArchive& archive, const std::string& name, std::string_view content, bool stored,
                          bool sealed) {
  TZipWriter writer(build::kArchivePassword);
  TZipWriter::TEntryOptions options;
  if (stored) options.Method = TZipWriter::TMethod::Stored;
  if (sealed) {
    const TContentKey key = BenchKey();
    options.Transform = [key](std::string_view n, std::string_view bytes) { return TSealedEntry::Seal(n, bytes, key); };
  }
  writer.Add(name, content, 1700000000, options);
  archive.Bytes = writer.Finish();
  if (!archive.Zip.Open({reinterpret_cast<const std::uint8_t*>(archive.Bytes.data()), archive.Bytes.size()}).IsOk())
    std::abort();
  archive.Zip.SetSealed(sealed);
  archive.Zip.SetContentKey(BenchKey());
}

}  // namespace tolvane::bench
