// Opening a protected publication for the inspecting commands: the password from --password or,
// on a terminal, typed without echo.
#pragma once

#include <string>

#include "Runtime/Core/ExeHtmlSite.h"
#include "Tools/Pack/CommandArgs.h"

namespace tolvane {

// Nothing for a publication that is not protected. Otherwise checks the password (one key
// derivation) and opens the content; throws std::runtime_error naming publication when there is
// no password to be had, when it is wrong, or when the protected settings do not open.
void UnlockIfProtected(TExeHtmlSite& site, const TParsedArgs& parsed, const std::string& publication);

// The same, except that no password to be had (no --password, no terminal) is no error: false,
// and the content stays closed.
bool TryUnlock(TExeHtmlSite& site, const TParsedArgs& parsed, const std::string& publication);

}  // namespace tolvane
