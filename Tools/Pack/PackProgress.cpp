/*
 * Draws a single progress line on standard error that each Step overwrites in place, and formats
 * byte counts for it. The constructor decides once whether anything is shown; Finish erases the
 * line and turns later steps into no-ops.
 */
#include "Tools/Pack/PackProgress.h"

#include <unistd.h>

#include <cstdio>

#include "Tools/Pack/PackCommands.h"

namespace tolvane {

std::string FormatBytes(std::uintmax_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  // Stops at TiB, the last unit, however large the value: 1536 gives "1.5 KiB", 1048576 gives "1.0
  // MiB".
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

TPackProgress::TPackProgress(std::size_t totalFiles, std::uintmax_t totalBytes)
    : FTotalFiles(totalFiles),
      FTotalBytes(totalBytes),
      FActive(::isatty(STDERR_FILENO) && (totalFiles >= 200 || totalBytes >= (64u << 20))),
      FStart(std::chrono::steady_clock::now()) {}

// Clears the line also when an exception ends the packing.
TPackProgress::~TPackProgress() { Finish(); }

void TPackProgress::Finish() {
  if (FShown) std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  FShown = false;
  FActive = false;
}

void TPackProgress::Step(std::size_t filesDone, std::uintmax_t bytesDone) {
  if (!FActive) return;
  const auto now = std::chrono::steady_clock::now();
  // The first step draws at once; later ones are dropped within 100 ms of the last drawing.
  if (FShown && now - FLast < std::chrono::milliseconds(100)) return;
  FLast = now;
  FShown = true;
  const double seconds = std::chrono::duration<double>(now - FStart).count();
  // A total of zero bytes counts as 100% and avoids dividing by zero.
  const int percent = FTotalBytes ? static_cast<int>(bytesDone * 100 / FTotalBytes) : 100;
  std::string rate;
  if (seconds >= 0.2) rate = ", " + FormatBytes(static_cast<std::uintmax_t>(bytesDone / seconds)) + "/s";
  // \033[K clears what a longer line before left behind.
  std::fprintf(stderr, "\r%s: packing %s of %s (%d%%)%s, %zu/%zu files\033[K", kPackProgram,
               FormatBytes(bytesDone).c_str(), FormatBytes(FTotalBytes).c_str(), percent, rate.c_str(), filesDone,
               FTotalFiles);
  std::fflush(stderr);
}

}  // namespace tolvane
