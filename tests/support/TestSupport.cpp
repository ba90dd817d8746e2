/*
 * Gives tests their own folders and runs command-line tools for them. Run builds on the rest: a
 * TempDir takes the two output files, ShellQuote protects their paths, and ReadFile fetches the
 * text before the folder goes. File errors are thrown, while a failing command is reported through
 * its exit code.
 */
#include "support/TestSupport.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tolvane::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path p = fs::temp_directory_path() / ("tolvane-test-" + std::to_string(rd()));
    // create_directory returns false for a folder that already exists, so a taken name leads to
    // another try.
    if (fs::create_directory(p)) {
      FPath = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(FPath, ec);
}

void WriteFile(const fs::path& path, std::string_view bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    // it's becomes 'it'\''s': close the quotes, add an escaped one, open them again.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

RunResult Run(const std::string& commandLine) {
  TempDir dir;
  const fs::path out = dir / "out", err = dir / "err";
  const std::string full = "(" + commandLine + ") >" + ShellQuote(out.string()) + " 2>" +
                           ShellQuote(err.string()) + " </dev/null";
  const int rc = std::system(full.c_str());
  RunResult r;
  // -1 when the shell could not be run or did not exit normally.
  r.ExitCode = (rc != -1 && WIFEXITED(rc)) ? WEXITSTATUS(rc) : -1;
  r.Out = ReadFile(out);
  r.Err = ReadFile(err);
  return r;
}

static fs::path FromEnv(const char* name, const fs::path& fallback) {
  const char* v = std::getenv(name);
  // A variable that is set but empty counts as unset.
  return v && *v ? fs::path(v) : fallback;
}

static fs::path BuildDir() { return FromEnv("TOLVANE_BUILD_DIR", TOLVANE_BUILD_DIR_DEFAULT); }
fs::path SourceDir() { return FromEnv("TOLVANE_SOURCE_DIR", TOLVANE_SOURCE_DIR_DEFAULT); }
fs::path PackerPath() { return FromEnv("TOLVANE_PACK", BuildDir() / "tolvane-pack"); }
fs::path RuntimePath() { return BuildDir() / "tolvane-runtime"; }

std::string PseudoRandomBytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    // The lowest bits of such a generator repeat quickly, so the byte comes from bits 16 to 23.
    s[i] = static_cast<char>(seed >> 16);
  }
  return s;
}

}  // namespace tolvane::testing
