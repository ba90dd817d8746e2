// Helpers shared by the tests: temporary folders, files, and running the real tools.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvane::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& Path() const { return FPath; }
  std::filesystem::path operator/(std::string_view name) const { return FPath / name; }

private:
  std::filesystem::path FPath;
};

void WriteFile(const std::filesystem::path& path, std::string_view bytes);  // creates folders
std::string ReadFile(const std::filesystem::path& path);

struct RunResult {
  int ExitCode = -1;
  std::string Out;  // standard output
  std::string Err;  // standard error
};
// Runs a shell command line and waits for it.
RunResult Run(const std::string& commandLine);
// Single-quotes text for the shell.
std::string ShellQuote(std::string_view text);

// n bytes that look random and do not compress, the same for the same seed.
std::string PseudoRandomBytes(std::size_t n, unsigned seed);

// Paths handed to the tests by the build (environment set by CTest).
std::filesystem::path PackerPath();   // build/tolvane-pack
std::filesystem::path RuntimePath();  // build/tolvane-runtime
std::filesystem::path SourceDir();

}  // namespace tolvane::testing
