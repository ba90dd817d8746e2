// tolvane-pack settings PUB: the publication's settings as the runtime reads them, escaped for
// the terminal.
#include <string>

#include "Runtime/Core/AccessPassword.h"
#include "Runtime/Core/Settings.h"
#include "Tools/Pack/CommandArgs.h"
#include "Tools/Pack/PackCommands.h"
#include "Tools/Pack/ToolIo.h"

namespace tolvane {
namespace {

// That a password is set and in which form, never its value or hash.
std::string PasswordDescription(const TAccessPassword& password) {
  switch (password.Kind()) {
    case TAccessPassword::TKind::None: return "";
    case TAccessPassword::TKind::Clear: return "(set, stored in the clear: pack again to hash it)";
    case TAccessPassword::TKind::Hash: return "(set, Argon2id hash)";
    case TAccessPassword::TKind::KeyCheck: return "(set, protects the content)";
  }
  return "";
}

}  // namespace

int CmdSettings(const TCommandArgs& args) {
  const TParsedArgs parsed = ParseArgs(args, {});
  ExpectPositionals(parsed, 1, "one publication");
  const auto site = OpenOrThrow(parsed.Positional[0]);
  std::string text;
  for (auto [key, value] : TPublicationSettings::Read(site->IniFile()).ToPairs()) {
    if (key == "AppPassword") value = PasswordDescription(TAccessPassword(value));
    text += EscapeForTerminal(key) + "=" + EscapeForTerminal(value) + "\n";
  }
  WriteStdout(text);
  return 0;
}

}  // namespace tolvane
