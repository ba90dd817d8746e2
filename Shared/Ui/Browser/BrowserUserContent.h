// The user content of the browsers (TBrowserForm::InstallUserContent) and the mark of the
// script-error question that the script dialogs recognise.
#pragma once

#include <string>

namespace tolvane {

const std::string& ScriptErrorMark();

}  // namespace tolvane
