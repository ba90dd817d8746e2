// tolvane-pack cat PUB NAME: an entry's bytes on standard output, written as they are decoded.
#include <string>

#include "Tools/Pack/CommandArgs.h"
#include "Tools/Pack/EntryOutput.h"
#include "Tools/Pack/PackCommands.h"
#include "Tools/Pack/Unlock.h"

namespace tolvane {

int CmdCat(const TCommandArgs& args) {
  const TParsedArgs parsed = ParseArgs(args, {"--max-size", "--password"});
  ExpectPositionals(parsed, 2, "a publication and an entry name");
  const std::uint64_t limit = MaxEntrySize(parsed);
  const auto site = OpenOrThrow(parsed.Positional[0]);
  UnlockIfProtected(*site, parsed, parsed.Positional[0]);
  const std::string& name = parsed.Positional[1];
  const int index = site->ZipFile().FindFile(name);
  if (index < 0) return PackError("no entry \"" + name + "\" in " + parsed.Positional[0]);
  CheckDeclaredSize(site->ZipFile(), index, name, limit);
  // What ExtractToStream gives for the name (the same entry and bytes), and how it went.
  const TExtractResult result = WriteEntryToStdout(site->ZipFile(), index);
  if (result != TExtractResult::Ok && result != TExtractResult::Empty) {
    return PackError(name + ": " + ToString(result));
  }
  return 0;
}

}  // namespace tolvane
