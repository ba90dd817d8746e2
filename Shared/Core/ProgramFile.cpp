#include "Shared/Core/ProgramFile.h"

#include <filesystem>
#include <system_error>

namespace tolvane {

std::string ProgramFilePath() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : path.string();
}

}  // namespace tolvane
