// A single line on the terminal that counts the files packed so far.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tolvane {

// Silent when standard error is not a terminal, and for small sites, where it would only
// flicker. The line is cleared when the object goes away.
class TPackProgress {
public:
  TPackProgress(std::size_t total, std::uintmax_t totalBytes);
  ~TPackProgress();
  TPackProgress(const TPackProgress&) = delete;
  TPackProgress& operator=(const TPackProgress&) = delete;

  void Step(std::size_t done);

private:
  std::size_t FTotal;
  bool FActive;
  bool FShown = false;
  std::chrono::steady_clock::time_point FLast;
};

}  // namespace tolvane
