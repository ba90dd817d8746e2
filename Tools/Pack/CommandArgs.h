// The command line of one tolvane-pack command: positionals and options, and the mistakes that
// get a hint to the command's usage line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Tools/Pack/PackCommands.h"

namespace tolvane {

// A command-line mistake: reported with a hint to the help text.
struct TUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The arguments of one command: positionals, options with a value, repeatable options.
struct TParsedArgs {
  std::vector<std::string> Positional;
  std::map<std::string, std::vector<std::string>> Options;

  const std::string* Get(const std::string& name) const {
    const auto it = Options.find(name);
    return it == Options.end() ? nullptr : &it->second.back();
  }
  std::vector<std::string> All(const std::string& name) const {
    const auto it = Options.find(name);
    return it == Options.end() ? std::vector<std::string>{} : it->second;
  }
  bool Has(const std::string& name) const { return Options.count(name) != 0; }
};

// Accepts "--name value", "--name=value", "-o value" and "--" before positionals that start
// with "-". Options in flags take no value; only those in repeatable may appear twice.
TParsedArgs ParseArgs(const TCommandArgs& args, const std::set<std::string>& valued,
                      const std::set<std::string>& flags = {},
                      const std::set<std::string>& repeatable = {});

// A size in bytes as written after --max-size: digits, optionally followed by K, M or G (powers
// of 1024, "KiB" and friends accepted too). Throws TUsageError naming option otherwise.
std::uint64_t ParseByteSize(const std::string& text, const std::string& option);

// Throws TUsageError("expected " + what) unless there are exactly count positionals.
void ExpectPositionals(const TParsedArgs& parsed, std::size_t count, const char* what);

}  // namespace tolvane
