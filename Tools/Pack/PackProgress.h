// Progress while packing: one line on the terminal with the bytes packed so far and the rate.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvane {

// A size for people, in binary units named as such: "512 bytes", "41.0 KiB", "12.3 MiB".
std::string FormatBytes(std::uintmax_t bytes);

// Silent when standard error is not a terminal, and for small sites, where it would only
// flicker. Finish (or the destructor) clears the line, so what follows starts on a clean one.
class TPackProgress {
public:
  TPackProgress(std::size_t totalFiles, std::uintmax_t totalBytes);
  ~TPackProgress();
  TPackProgress(const TPackProgress&) = delete;
  TPackProgress& operator=(const TPackProgress&) = delete;

  // filesDone files with bytesDone bytes of content are packed.
  void Step(std::size_t filesDone, std::uintmax_t bytesDone);
  void Finish();

private:
  std::size_t FTotalFiles;
  std::uintmax_t FTotalBytes;
  bool FActive;
  bool FShown = false;
  std::chrono::steady_clock::time_point FStart;
  std::chrono::steady_clock::time_point FLast;
};

}  // namespace tolvane
