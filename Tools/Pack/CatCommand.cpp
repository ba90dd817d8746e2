// tolvane-pack cat PUB NAME: an entry's bytes on standard output.
#include <string>

#include "Shared/Core/MemoryStream.h"
#include "Tools/Pack/CommandArgs.h"
#include "Tools/Pack/PackCommands.h"

namespace tolvane {

int CmdCat(const TCommandArgs& args) {
  const TParsedArgs parsed = ParseArgs(args, {});
  ExpectPositionals(parsed, 2, "a publication and an entry name");
  const auto site = OpenOrThrow(parsed.Positional[0]);
  const std::string& name = parsed.Positional[1];
  const int index = site->ZipFile().FindFile(name);
  if (index < 0) return PackError("no entry \"" + name + "\" in " + parsed.Positional[0]);
  // What ExtractToStream gives for the name (the same entry and bytes), and how it went.
  TMemoryStream stream;
  const TExtractResult result = site->ZipFile().Extract(index, stream);
  WriteStdout(stream.View());
  if (result != TExtractResult::Ok && result != TExtractResult::Empty) {
    return PackError(name + ": " + ToString(result));
  }
  return 0;
}

}  // namespace tolvane
