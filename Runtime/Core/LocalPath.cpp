#include "Runtime/Core/LocalPath.h"

#include <filesystem>
#include <system_error>

#include "Shared/Core/StrUtils.h"

namespace tolvane {

std::optional<std::string> FindBesideProgram(const std::string& programDir,
                                             const std::string& relativePath) {
  namespace fs = std::filesystem;
  for (const std::string& part : TStrUtils::ExplodeStrings("/", relativePath)) {
    if (part == "..") return std::nullopt;
  }
  std::string local = programDir;
  if (!local.empty() && local.back() != '/') local += '/';
  local += relativePath;
  std::error_code ec;
  const fs::path base = fs::canonical(programDir, ec);
  if (ec) return std::nullopt;
  const fs::path target = fs::canonical(local, ec);  // fails when nothing exists there
  if (ec) return std::nullopt;
  // Component-wise: /opt/book2 is not inside /opt/book.
  auto b = base.begin(), t = target.begin();
  for (; b != base.end(); ++b, ++t) {
    if (t == target.end() || *b != *t) return std::nullopt;
  }
  return local;
}

}  // namespace tolvane
