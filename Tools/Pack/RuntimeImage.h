// The runtime executable a publication is built on, and writing the finished program.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// The bytes of the runtime named by given, or of the tolvane-runtime beside this packer when
// given is null; throws std::runtime_error when it is missing or unreadable.
std::string ReadRuntime(const std::string* given);

// Writes runtime + archive as the executable out; throws std::runtime_error on failure.
void WriteProgram(const std::string& out, std::string_view runtime, std::string_view archive);

}  // namespace tolvane
