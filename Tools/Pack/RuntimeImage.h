// The runtime executable a publication is built on, and writing the finished program.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane {

// Where the packer looks for the runtime when none is named, in order: beside itself (a build
// tree, or both copied into one folder), then where installing puts it relative to the packer
// (PREFIX/bin -> PREFIX/libexec/tolvane), so a moved prefix keeps working.
std::vector<std::filesystem::path> DefaultRuntimePaths(const std::filesystem::path& packerFolder);

// The path of the runtime named by given or, when given is null, the first of
// DefaultRuntimePaths that exists; throws std::runtime_error when there is none.
std::filesystem::path FindRuntime(const std::string* given);

// The bytes of the runtime named by given or, when given is null, of the first of
// DefaultRuntimePaths for this packer's own folder; throws std::runtime_error when it is
// missing or unreadable.
std::string ReadRuntime(const std::string* given);

// Writes runtime + archive as the executable out; throws std::runtime_error on failure.
void WriteProgram(const std::string& out, std::string_view runtime, std::string_view archive);

}  // namespace tolvane
