// tolvane-pack list PUB: the archive's entries, one "index TAB name" line each, names escaped
// for the terminal.
#include <string>

#include "Tools/Pack/CommandArgs.h"
#include "Tools/Pack/PackCommands.h"
#include "Tools/Pack/ToolIo.h"

namespace tolvane {

int CmdList(const TCommandArgs& args) {
  const TParsedArgs parsed = ParseArgs(args, {});
  ExpectPositionals(parsed, 1, "one publication");
  const auto site = OpenOrThrow(parsed.Positional[0]);
  const TZipReader& zip = site->ZipFile();
  std::string text;
  for (int i = 0; i < zip.Count(); ++i) text += std::to_string(i) + "\t" + EscapeForTerminal(zip.Name(i)) + "\n";
  WriteStdout(text);
  return 0;
}

}  // namespace tolvane
