// The bytes of a search index as SQLite reads them: a run of chunks, each fetched only when a
// query first touches it, so that a query in a large publication decrypts and inflates a few
// of the index's archive entries instead of all of them. Read-only, and nothing goes to disk.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Runtime/Core/SqliteHandle.h"

namespace tolvane {

// What every chunk but the last holds; the last holds the rest (an index of one chunk may
// have any size, as publications carried it before it was split).
inline constexpr std::size_t kSearchIndexChunk = 64 * 1024;

class TSearchIndexFile {
public:
  // Chunk i's bytes, none when it cannot be read. Called on the thread that queries.
  using TLoad = std::function<std::optional<std::string>(int chunk)>;
  TSearchIndexFile(int chunks, TLoad load);
  // One chunk, already in memory.
  explicit TSearchIndexFile(std::string bytes);
  ~TSearchIndexFile();
  TSearchIndexFile(const TSearchIndexFile&) = delete;
  TSearchIndexFile& operator=(const TSearchIndexFile&) = delete;

  // A read-only connection to the bytes (throws std::runtime_error when SQLite refuses). The
  // file must outlive it.
  sqlite::TDatabase Open();

  // For SQLite's calls: false when a chunk cannot be read or the range lies outside the file.
  bool Read(void* out, std::size_t size, std::uint64_t offset);
  std::optional<std::uint64_t> Size();
  int ChunksRead() const;

private:
  const std::string* Chunk(int i);

  int FChunks;
  TLoad FLoad;
  std::vector<std::optional<std::string>> FRead;
  std::vector<bool> FFailed;
  std::string FName;
};

}  // namespace tolvane
