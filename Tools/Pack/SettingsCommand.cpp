// tolvane-pack settings PUB: the publication's settings as the runtime reads them, escaped for
// the terminal.
#include <string>

#include "Runtime/Core/Settings.h"
#include "Tools/Pack/CommandArgs.h"
#include "Tools/Pack/PackCommands.h"
#include "Tools/Pack/ToolIo.h"

namespace tolvane {

int CmdSettings(const TCommandArgs& args) {
  const TParsedArgs parsed = ParseArgs(args, {});
  ExpectPositionals(parsed, 1, "one publication");
  const auto site = OpenOrThrow(parsed.Positional[0]);
  std::string text;
  for (const auto& [key, value] : TPublicationSettings::Read(site->IniFile()).ToPairs()) {
    text += EscapeForTerminal(key) + "=" + EscapeForTerminal(value) + "\n";
  }
  WriteStdout(text);
  return 0;
}

}  // namespace tolvane
