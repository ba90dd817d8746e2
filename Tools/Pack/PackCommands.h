// The commands of tolvane-pack. Each takes the arguments after its name, reports problems on
// standard error as "tolvane-pack: ..." and returns the process exit code (0 or 1). Each
// command lives in a file of its own (Tools/Pack/<Name>Command.cpp).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Tools/Pack/ToolIo.h"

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
// Writes a desktop entry (and its icon) that starts the publication from the desktop's menu.
int CmdDesktop(const TCommandArgs& args);
// Reports what a reader of a site or publication will hit (exit 1 when something is broken).
int CmdCheck(const TCommandArgs& args);
// Makes a starter site with its settings file.
int CmdInit(const TCommandArgs& args);
// Lists the names of the carried visual styles (values of AppTheme besides "Windows").
int CmdStyles(const TCommandArgs& args);
// Shows a site folder in the runtime as its publication would look, live as it is edited.
int CmdPreview(const TCommandArgs& args);
// "KEY=VALUE" of --set; throws TUsageError for what would break the settings text's lines.
std::pair<std::string, std::string> SplitSetting(const std::string& text);
// Builds a Debian package that installs the publication with a command, menu entry and icon.
int CmdDeb(const TCommandArgs& args);
// Serves one tvp URL of a publication as the runtime would.
int CmdGet(const TCommandArgs& args);
// Lists the pages of a publication or site that hold the words (exit 1 when none, 2 on an error).
int CmdSearch(const TCommandArgs& args);

// Every command, in the order the help text lists them.
const std::vector<TPackCommand>& PackCommands();

// Runs the command line of tolvane-pack (argv[0] is the program); returns the exit code.
int RunPackTool(int argc, char** argv);

}  // namespace tolvane
