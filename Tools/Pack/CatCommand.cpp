// tolvane-pack cat PUB NAME: an entry's bytes on standard output, written as they are decoded.
#include <string>

#include "Runtime/Core/Settings.h"
#include "Shared/Core/TextRules.h"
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
  if (index < 0) {
    // Names carry the root folder, as pack wrote them: say so when the name lacks it.
    const std::string root = TPublicationSettings::Read(site->IniFile()).RootDirName;
    std::string hint;
    if (!root.empty() && !SameAscii(name.substr(0, root.size() + 1), root + "/")) {
      hint = site->ZipFile().FindFile(root + "/" + name) >= 0
                 ? "; names start with the root folder: \"" + root + "/" + name + "\""
                 : "; names start with the root folder, as in \"" + root + "/index.html\"";
    }
    return PackError("no entry \"" + name + "\" in " + parsed.Positional[0] + hint);
  }
  CheckDeclaredSize(site->ZipFile(), index, name, limit);
  // What ExtractToStream gives for the name (the same entry and bytes), and how it went.
  const TExtractResult result = WriteEntryToStdout(site->ZipFile(), index);
  if (result != TExtractResult::Ok && result != TExtractResult::Empty) {
    return PackError(name + ": " + ToString(result));
  }
  return 0;
}

}  // namespace tolvane
