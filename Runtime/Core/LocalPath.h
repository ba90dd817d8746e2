// Where a path that page script names lies on disk beside the program.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tolvane {

// The file or folder that relativePath (already trimmed of side slashes) names inside
// programDir, when one exists there. A page may only reach what lies in the program's folder:
// a path with a ".." part, or one that a symbolic link leads out of the folder, gives nullopt,
// as does a path at which nothing exists. So does a file that someone other than the reader
// could have put there: the file and every folder on its real path must belong to the reader
// (reader, the effective user ID) or root, and be writable by no one else (no write bit for
// others; for the group only when it is the reader's own group or root's; no access control
// list entry letting another user or group write), except that a folder
// above the one holding the file may be shared with the sticky bit (as /tmp). Otherwise the
// archive's entry of the same name must serve, as if nothing were there. The result is
// programDir + relativePath as given (not resolved), so the opened name is the one the reader
// knows.
std::optional<std::string> FindBesideProgram(const std::string& programDir,
                                             const std::string& relativePath);
std::optional<std::string> FindBesideProgram(const std::string& programDir,
                                             const std::string& relativePath, uid_t reader,
                                             gid_t readerGroup);

}  // namespace tolvane
