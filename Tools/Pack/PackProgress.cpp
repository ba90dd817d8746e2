#include "Tools/Pack/PackProgress.h"

#include <unistd.h>

#include <cstdio>

#include "Tools/Pack/PackCommands.h"

namespace tolvane {

TPackProgress::TPackProgress(std::size_t total, std::uintmax_t totalBytes)
    : FTotal(total), FActive(::isatty(STDERR_FILENO) && (total >= 200 || totalBytes >= (64u << 20))) {}

TPackProgress::~TPackProgress() {
  if (FShown) std::fprintf(stderr, "\r\033[K");
}

void TPackProgress::Step(std::size_t done) {
  if (!FActive) return;
  const auto now = std::chrono::steady_clock::now();
  if (FShown && now - FLast < std::chrono::milliseconds(100) && done != FTotal) return;
  FLast = now;
  FShown = true;
  std::fprintf(stderr, "\r%s: packing %zu/%zu files", kPackProgram, done, FTotal);
  std::fflush(stderr);
}

}  // namespace tolvane
