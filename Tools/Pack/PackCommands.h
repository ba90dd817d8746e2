// The commands of tolvane-pack. Each takes the arguments after its name, reports problems on
// standard error as "tolvane-pack: ..." and returns the process exit code (0 or 1).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Runtime/Core/ExeHtmlSite.h"

namespace tolvane {

using TCommandArgs = std::vector<std::string>;
using TCommandFunction = int (*)(const TCommandArgs& args);

struct TPackCommand {
  const char* Name;
  const char* Usage;    // the arguments, for the help text
  const char* Summary;  // one line
  TCommandFunction Run;
};

int CmdPack(const TCommandArgs& args);
int CmdEmbed(const TCommandArgs& args);
int CmdList(const TCommandArgs& args);
int CmdCat(const TCommandArgs& args);
int CmdSettings(const TCommandArgs& args);
// Serves one tvp URL of a publication as the runtime would (Tools/Pack/GetCommand.cpp).
int CmdGet(const TCommandArgs& args);

// Every command, in the order the help text lists them.
const std::vector<TPackCommand>& PackCommands();

// Runs the command line of tolvane-pack (argv[0] is the program); returns the exit code.
int RunPackTool(int argc, char** argv);

// Writes bytes to standard output and flushes it; throws std::runtime_error when that fails.
void WriteStdout(std::string_view bytes);

// Prints "tolvane-pack: message" on standard error and returns 1.
int PackError(const std::string& message);

// Opens a packed publication (an executable with a payload) or, for a file without the payload
// trailer, a plain ZIP archive, with the archive password. On failure returns nullptr and sets
// error to a sentence naming the file and the problem.
std::unique_ptr<TExeHtmlSite> OpenPublication(const std::string& path, std::string& error);

}  // namespace tolvane
