// Where a path that page script names lies on disk beside the program.
#pragma once

#include <optional>
#include <string>

namespace tolvane {

// The file or folder that relativePath (already trimmed of side slashes) names inside
// programDir, when one exists there. A page may only reach what lies in the program's folder:
// a path with a ".." part, or one that a symbolic link leads out of the folder, gives nullopt,
// as does a path at which nothing exists. The result is programDir + relativePath as given
// (not resolved), so the opened name is the one the reader knows.
std::optional<std::string> FindBesideProgram(const std::string& programDir,
                                             const std::string& relativePath);

}  // namespace tolvane
