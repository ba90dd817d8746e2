// Temporary copies of archive files handed to other programs; deleted when the program ends.
#pragma once

#include <string>
#include <vector>

namespace tolvane {

class TTemporalFiles {
public:
  TTemporalFiles() = default;
  // Deletes every registered file that still exists, in the order of registration.
  ~TTemporalFiles();
  TTemporalFiles(const TTemporalFiles&) = delete;
  TTemporalFiles& operator=(const TTemporalFiles&) = delete;

  // Registers a file that has been written and closed; a path already listed is not added
  // again. Main thread only.
  void Add(const std::string& path);
  const std::vector<std::string>& Files() const { return FFileList; }

  // How often one file is tried before it is left behind: a file that can never be deleted
  // must not keep the ended program alive for good.
  static constexpr int kMaxAttempts = 50;  // 100 ms apart: five seconds

private:
  std::vector<std::string> FFileList;
};

// The one instance from start-up to shutdown (set and cleared by the entry point).
extern TTemporalFiles* TemporalFiles;

}  // namespace tolvane
