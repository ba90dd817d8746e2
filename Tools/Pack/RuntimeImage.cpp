/*
 * Finds the runtime executable, reads it whole and joins it with an archive into one program file.
 * Reading goes through the path lookup, so both follow the same search order. Failures in the
 * lookup, the joining and the writing reach the caller as std::runtime_error with a message.
 */
#include "Tools/Pack/RuntimeImage.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "BuildConfig.h"
#include "Shared/Core/ProgramFile.h"
#include "Tools/Pack/Embed.h"
#include "Tools/Pack/ToolIo.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// When the program's own path is unknown this falls back to the current folder, or to an empty
// path if that fails too, without throwing.
fs::path PackerFolder() {
  const std::string self = ProgramFilePath();
  std::error_code ec;
  return self.empty() ? fs::current_path(ec) : fs::path(self).parent_path();
}

}  // namespace

std::vector<fs::path> DefaultRuntimePaths(const fs::path& packerFolder) {
  return {packerFolder / "tolvane-runtime",
          (packerFolder / build::kRuntimeFromPacker / "tolvane-runtime").lexically_normal()};
}

std::string ReadRuntime(const std::string* given) { return ReadWholeFile(FindRuntime(given)); }

fs::path FindRuntime(const std::string* given) {
  if (given) {
    std::error_code ec;
    // An error while looking counts as not existing, and a named runtime never falls back to the
    // defaults.
    if (!fs::exists(*given, ec)) throw std::runtime_error("the runtime " + *given + " does not exist");
    return *given;
  }
  const std::vector<fs::path> paths = DefaultRuntimePaths(PackerFolder());
  for (const fs::path& path : paths) {
    std::error_code ec;
    if (fs::exists(path, ec)) return path;
  }
  // Both indexes rely on DefaultRuntimePaths giving two paths.
  throw std::runtime_error("no runtime found: neither " + paths[0].string() + " nor " + paths[1].string() +
                           " exists (name one with --runtime PATH)");
}

void WriteProgram(const std::string& out, std::string_view runtime, std::string_view archive) {
  std::string image;
  try {
    image = EmbedPayload(AsBytes(runtime), archive);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("cannot use the runtime: ") + e.what());
  }
  if (std::string error = WriteExecutableFile(out, image); !error.empty()) {
    throw std::runtime_error(error);
  }
}

}  // namespace tolvane
