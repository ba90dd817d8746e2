/*
 * Turns a command's words into positionals and options, reads byte sizes and checks the number of
 * positionals. Mistakes leave as TUsageError, so a caller gets a complete result or none.
 * ParseArgs knows only option names and whether they take a value; callers check counts and
 * meanings afterwards.
 */
#include "Tools/Pack/CommandArgs.h"

#include <optional>
#include <string>

namespace tolvane {

TParsedArgs ParseArgs(const TCommandArgs& args, const std::set<std::string>& valued,
                      const std::set<std::string>& flags, const std::set<std::string>& repeatable) {
  TParsedArgs out;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is too short to be an option and counts as a positional.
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
    // Only the first "=" splits, so "--set=a=b" gives the value "a=b"; a single-dash word is
    // looked up whole.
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
      // The next word is taken even if it starts with "-".
      value = args[++i];
    }
    if (out.Options.count(name) && !repeatable.count(name)) {
      throw TUsageError("option " + name + " given twice");
    }
    out.Options[name].push_back(*value);
  }
  return out;
}

std::uint64_t ParseByteSize(const std::string& text, const std::string& option) {
  const auto bad = [&] { return TUsageError(option + " needs a size such as 500M or 4G, not \"" + text + "\""); };
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // Fifteen digits stay far below 2^64, so stoull cannot overflow.
  if (digits == 0 || digits > 15) throw bad();
  const std::uint64_t number = std::stoull(text.substr(0, digits));
  std::string unit = text.substr(digits);
  for (char& c : unit) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  // "KIB" becomes "K", while "KB" matches no unit and is refused.
  if (unit.size() == 3 && unit.ends_with("IB")) unit.resize(1);
  int shift = 0;
  if (unit == "K") shift = 10;
  else if (unit == "M") shift = 20;
  else if (unit == "G") shift = 30;
  else if (!unit.empty()) throw bad();
  // Tested before shifting, which would silently drop high bits: with G the largest number is
  // 17179869183.
  if (number > (UINT64_MAX >> shift)) throw bad();
  return number << shift;
}

void ExpectPositionals(const TParsedArgs& parsed, std::size_t count, const char* what) {
  if (parsed.Positional.size() != count) throw TUsageError(std::string("expected ") + what);
}

}  // namespace tolvane
