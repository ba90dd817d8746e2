// The running program's own file, as the kernel names it (/proc/self/exe): the runtime reads its
// publication from it and finds the files beside it, the packer finds the runtime beside itself.
#pragma once

#include <string>

namespace tolvane {

// The absolute path of the running program's file; "" when the system cannot tell.
std::string ProgramFilePath();

}  // namespace tolvane
