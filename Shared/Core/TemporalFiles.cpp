#include "Shared/Core/TemporalFiles.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

namespace tolvane {

TTemporalFiles* TemporalFiles = nullptr;

void TTemporalFiles::Add(const std::string& path) {
  // Paths are compared exactly: on a case-sensitive file system two names that differ only in
  // letter case are two files, and both must be deleted.
  if (std::find(FFileList.begin(), FFileList.end(), path) == FFileList.end()) {
    FFileList.push_back(path);
  }
}

TTemporalFiles::~TTemporalFiles() {
  namespace fs = std::filesystem;
  for (const std::string& path : FFileList) {
    std::error_code ec;
    for (int attempt = 0; attempt < kMaxAttempts && fs::exists(fs::symlink_status(path, ec));
         ++attempt) {
      fs::remove(path, ec);  // a failure is reported nowhere; the next round tries again
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

}  // namespace tolvane
