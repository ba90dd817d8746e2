/*
 * Compares leading bytes with fixed signatures; input too short for a signature gives false.
 */
#include "Shared/Core/FileKinds.h"

namespace tolvane {

bool IsNativeProgram(std::string_view bytes) {
  // The literal is split because the E would otherwise be read as another digit of the hex escape.
  return bytes.starts_with(
             "\x7F"
             "ELF") ||
         bytes.starts_with("#!");
}

bool IsRiffWave(std::string_view bytes) {
  return bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WAVE";
}

}  // namespace tolvane
