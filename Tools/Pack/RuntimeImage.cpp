#include "Tools/Pack/RuntimeImage.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "Tools/Pack/Embed.h"
#include "Tools/Pack/ToolIo.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// The runtime built beside this packer.
fs::path DefaultRuntimePath() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (ec ? fs::path(".") : self.parent_path()) / "tolvane-runtime";
}

}  // namespace

std::string ReadRuntime(const std::string* given) {
  const fs::path path = given ? fs::path(*given) : DefaultRuntimePath();
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    throw std::runtime_error("the runtime " + path.string() + " does not exist" +
                             (given ? "" : " (build it, or name one with --runtime PATH)"));
  }
  return ReadWholeFile(path);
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
