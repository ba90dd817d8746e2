// Writing one archive entry to standard output for "cat" and "get": the declared-size limit
// and streaming.
#pragma once

#include <cstdint>
#include <string>

#include "Runtime/Core/ZipReader.h"
#include "Tools/Pack/CommandArgs.h"

namespace tolvane {

// What cat and get extract unless --max-size says otherwise: a hostile directory can declare
// any size, and get holds the whole entry in memory as the runtime does.
inline constexpr std::uint64_t kDefaultMaxEntrySize = std::uint64_t{1} << 30;

// Entries up to this size are decoded in one piece (the fastest way) before they are written;
// larger ones are written chunk by chunk as they are decoded, in a few chunks of memory.
inline constexpr std::uint64_t kWholeEntryBuffer = std::uint64_t{256} << 20;

// The limit that --max-size sets (kDefaultMaxEntrySize when not given).
std::uint64_t MaxEntrySize(const TParsedArgs& parsed);

// Throws std::runtime_error, with a sentence naming the entry, its declared size and the way to
// raise the limit, when the entry at index declares more than limit bytes.
void CheckDeclaredSize(const TZipReader& zip, int index, const std::string& name, std::uint64_t limit);

// Writes the entry's bytes to standard output as they are decoded; returns how extraction went.
// Throws std::runtime_error when standard output cannot be written.
TExtractResult WriteEntryToStdout(const TZipReader& zip, int index);

}  // namespace tolvane
