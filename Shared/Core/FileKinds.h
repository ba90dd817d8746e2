// What a block of bytes is, where the program must decide before handing it on.
#pragma once

#include <string_view>

namespace tolvane {

// A program this system runs directly: an ELF image, or a script starting with "#!".
bool IsNativeProgram(std::string_view bytes);
// A RIFF/WAVE image: "RIFF", a length, "WAVE".
bool IsRiffWave(std::string_view bytes);

}  // namespace tolvane
