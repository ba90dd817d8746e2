// Puts a publication archive into a copy of the runtime:
//   [runtime image][archive][length: 8 bytes little-endian]["TVNDATA\0"]
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tolvane {

// The runtime's own image (any payload it carries is dropped, never stacked) followed by
// archive and the trailer. Throws std::runtime_error when the runtime's trailer is damaged
// (its length does not fit), since its image cannot then be told from its payload.
std::string EmbedPayload(std::span<const std::uint8_t> runtimeImage, std::string_view archive);

// Writes bytes to path through a temporary file in the same folder and a rename, so a reader
// never sees half a program and a runtime can be packed onto itself; mode 0755. Returns an
// empty string on success, otherwise what went wrong ("cannot write PATH: reason").
std::string WriteExecutableFile(const std::string& path, std::string_view bytes);

// The same for any file, with the given mode.
std::string WriteFileReplacing(const std::string& path, std::string_view bytes, unsigned mode);

}  // namespace tolvane
