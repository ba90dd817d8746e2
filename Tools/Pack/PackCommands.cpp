// The command table of tolvane-pack, its help text, and running a command line.
#include "Tools/Pack/PackCommands.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "BuildConfig.h"
#include "Tools/Pack/CommandArgs.h"

namespace tolvane {

// The one table behind both the help text and dispatch: HelpText prints its rows in this order and
// RunPackTool searches it by Name, so a new row is listed and runnable at once. It is built on the
// first call and lives until the program exits, which keeps references and iterators into it
// valid.
const std::vector<TPackCommand>& PackCommands() {
  static const std::vector<TPackCommand> commands = {
      {"init", "DIR", "make a starter site with a settings file that lists every key", CmdInit},
      {"pack",
       "SITE_DIR -o OUT [--root NAME] [--index PAGE] [--config FILE] [--set KEY=VALUE]... "
       "[--icon FILE] [--exclude GLOB]... [--include-hidden] [--allow-outside-links] [--strict] [--force] [--runtime PATH] [--protect] "
       "[--no-search] [--compact]",
       "pack a site folder into a publication", CmdPack},
      {"check", "SITE_DIR|PUB [--json] [--max-size SIZE] [--password PW] [the site options of pack]",
       "report broken links, sources, templates and unreachable names, by the runtime's rules", CmdCheck},
      {"preview", "SITE_DIR [the site options of pack] [--runtime PATH]",
       "show a site folder as its publication, reloading as files are saved", CmdPreview},
      {"embed", "ARCHIVE.zip -o OUT [--runtime PATH] [--force]",
       "put an existing ZIP archive into a publication unchanged", CmdEmbed},
      {"styles", "", "list the visual styles that AppTheme names (besides Windows, the desktop's look)", CmdStyles},
      {"list", "PUB", "list the entries: index TAB name", CmdList},
      {"cat", "PUB NAME [--max-size SIZE] [--password PW]", "write an entry's bytes to standard output", CmdCat},
      {"settings", "PUB", "print the settings as the runtime reads them", CmdSettings},
      {"get", "PUB URL [--max-size SIZE] [--password PW]", "print what the runtime serves for a tvp URL", CmdGet},
      {"search", "PUB|SITE_DIR QUERY... [--limit N] [--json] [--password PW] [the site options of pack]",
       "list the pages that hold the words, best first: name TAB title (exit 1 when none)", CmdSearch},
      {"desktop", "PUB [-o FILE.desktop] [--comment TEXT] [--categories LIST]", "write a desktop entry and its icon that start PUB from the menu",
       CmdDesktop},
      {"deb", "PUB [-o FILE.deb] [--name NAME] [--version VERSION] [--maintainer 'NAME <ADDRESS>'] [--description TEXT]",
       "build a Debian package that installs PUB with a command, menu entry and icon (dpkg-deb)", CmdDeb},
  };
  return commands;
}

namespace {

// Builds the full help: a usage line, two lines for each row of the table, then fixed notes.
std::string HelpText() {
  std::string text = std::string("usage: ") + kPackProgram + " COMMAND ARGS...\n\n";
  for (const TPackCommand& c : PackCommands()) {
    // The leading std::string makes each + a string concatenation; two C strings can't be added.
    text += std::string("  ") + kPackProgram + " " + c.Name + " " + c.Usage + "\n      " + c.Summary + "\n";
  }
  // These notes are plain text, not derived from the table, so a changed option, default or
  // program name has to be edited here too.
  text +=
      "\npack takes SITE_DIR/tv-config.ini as the settings when no --config is given, opens\n"
      "index.html (or index.htm) when no start page is named, leaves out dot files, editor\n"
      "backups and earlier publications, and refuses links out of the site and an OUT that is\n"
      "not a publication (--force). --strict makes its warnings errors.\n"
      "\nPUB is a packed publication (a plain ZIP archive is read too). PAGE is a page below the\n"
      "site folder (index.html) or an archive name (site/index.html); NAME is an archive\n"
      "name with the root folder. --runtime defaults to the\n"
      "tolvane-runtime beside this program, else the one installed with it\n"
      "(PREFIX/libexec/tolvane for PREFIX/bin/tolvane-pack). cat and get refuse an entry that\n"
      "declares more than SIZE bytes (default 1G; K, M and G suffixes).\n"
      "--protect encrypts every file with a key from AppPassword (Argon2id, XChaCha20-Poly1305):\n"
      "without the password nothing opens; cat and get ask for it on a terminal or take\n"
      "--password.\n\n"
      "  tolvane-pack --version   print the version\n";
  return text;
}

}  // namespace

// Handles the program's own options first, then finds the command, answers its --help, and runs
// it, turning the exceptions caught below into a message and an exit code.
int RunPackTool(int argc, char** argv) {
  // Buffers of a file's pieces and of a page's text come from the system and go back to it
  // when freed. glibc's default raises this threshold after the first such buffer is freed, so
  // that every worker thread's arena keeps its largest buffers for good: memory that grew with
  // the number of cores, outside any budget.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  // Must come before argv[1] is used. Help that wasn't asked for goes to standard error with exit
  // code 1; asked for, it goes to standard output with 0.
  if (argc < 2) {
    std::fputs(HelpText().c_str(), stderr);
    return 1;
  }
  const std::string name = argv[1];
  // These words are matched before the table, so a command given one of these names could not be
  // reached.
  if (name == "-h" || name == "--help" || name == "help") {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  if (name == "--version") {
    std::printf("%s %s\n", kPackProgram, build::kVersion);
    return 0;
  }
  const auto& commands = PackCommands();
  // Compares the characters of the whole name, case included: "pac" does not find "pack".
  const auto command = std::find_if(commands.begin(), commands.end(),
                                    [&](const TPackCommand& c) { return name == c.Name; });
  if (command == commands.end()) {
    return PackError("unknown command \"" + name + "\" (" + kPackProgram + " --help lists them)");
  }
  // Drops the program and command names. For "tolvane-pack list PUB" argc is 3, so args holds just
  // "PUB"; with argc 2 both ends meet and args is empty.
  const TCommandArgs args(argv + 2, argv + argc);
  // "COMMAND --help" asks for that command's usage (an option before any "--").
  for (const std::string& arg : args) {
    // Everything after "--" is left for the command, so "search PUB -- --help" reaches CmdSearch
    // with its arguments intact.
    if (arg == "--") break;
    if (arg == "--help" || arg == "-h") {
      std::printf("usage: %s %s %s\n    %s\n", kPackProgram, command->Name, command->Usage, command->Summary);
      return 0;
    }
  }
  try {
    // The command's own return value becomes the exit code unchanged.
    return command->Run(args);
  } catch (const TUsageError& e) {
    // Bad arguments also get the command's usage line, which other failures do not.
    PackNotice(e.what());
    std::fprintf(stderr, "usage: %s %s %s\n", kPackProgram, command->Name, command->Usage);
    return 1;
  } catch (const std::bad_alloc&) {
    // Has to stay above the std::exception handler, which would catch bad_alloc as well and print
    // the library's what() text instead of this message.
    return PackError("out of memory");
  } catch (const std::exception& e) {
    return PackError(e.what());
  }
}

}  // namespace tolvane
