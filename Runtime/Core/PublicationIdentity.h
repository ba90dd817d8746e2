// What tells one publication from another on the reader's machine: the name of the folder that
// keeps its readers' website data and state between runs. Engine-free, so that the packer and
// the settings checker share the runtime's rule.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

class TZipReader;

// AppIdentity values that name a folder as they are: 1 to 64 ASCII letters, digits, "-", "_"
// or ".", not starting with "." (the packer writes a UUID).
bool IsFolderIdentity(std::string_view identity);

// The folder name of a publication whose settings give identity (AppIdentity, may be empty)
// and whose archive is archive:
// - an identity that names a folder: itself;
// - any other non-empty identity: "id-" and 32 hex digits of its BLAKE2b hash (never a path);
// - none (publications packed before the key, embedded archives): "archive-" and 32 hex digits
//   of a BLAKE2b hash over the archive's directory (every entry's name, size and CRC-32, in
//   order), the same for the same file and for an unchanged archive packed again, different as
//   soon as any file of it differs.
std::string PublicationFolderName(std::string_view identity, const TZipReader& archive);

}  // namespace tolvane
