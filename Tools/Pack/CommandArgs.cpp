#include "Tools/Pack/CommandArgs.h"

#include <optional>

namespace tolvane {

TParsedArgs ParseArgs(const TCommandArgs& args, const std::set<std::string>& valued,
                      const std::set<std::string>& flags, const std::set<std::string>& repeatable) {
  TParsedArgs out;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      out.Positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = arg;
    std::optional<std::string> value;
    if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
    }
    if (flags.count(name)) {
      if (value) throw TUsageError("option " + name + " takes no value");
      out.Options[name].push_back("");
      continue;
    }
    if (!valued.count(name)) throw TUsageError("unknown option \"" + arg + "\"");
    if (!value) {
      if (i + 1 >= args.size()) throw TUsageError("option " + name + " needs a value");
      value = args[++i];
    }
    if (out.Options.count(name) && !repeatable.count(name)) {
      throw TUsageError("option " + name + " given twice");
    }
    out.Options[name].push_back(*value);
  }
  return out;
}

void ExpectPositionals(const TParsedArgs& parsed, std::size_t count, const char* what) {
  if (parsed.Positional.size() != count) throw TUsageError(std::string("expected ") + what);
}

}  // namespace tolvane
