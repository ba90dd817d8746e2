// tolvane-pack embed ARCHIVE.zip -o OUT: puts an existing ZIP archive into a publication as is.
#include <stdexcept>
#include <string>

#include "BuildConfig.h"
#include "Runtime/Core/ZipReader.h"
#include "Tools/Pack/CommandArgs.h"
#include "Tools/Pack/PackCommands.h"
#include "Tools/Pack/RuntimeImage.h"

namespace tolvane {

int CmdEmbed(const TCommandArgs& args) {
  const TParsedArgs parsed = ParseArgs(args, {"-o", "--output", "--runtime"}, {"--force"});
  ExpectPositionals(parsed, 1, "one archive");
  const std::string* out = parsed.Get("-o") ? parsed.Get("-o") : parsed.Get("--output");
  if (!out || out->empty()) throw TUsageError("name the program to write with -o OUT");
  const std::string archive = ReadWholeFile(parsed.Positional[0]);
  // The runtime cannot start on bytes that are not an archive; --force lets tests make one.
  if (!parsed.Has("--force")) {
    TZipReader reader(build::kArchivePassword);
    if (const TOpenResult opened = reader.Open(AsBytes(archive)); !opened.IsOk()) {
      throw std::runtime_error(parsed.Positional[0] + " is " + opened.Message() + " (--force embeds it anyway)");
    }
  }
  WriteProgram(*out, ReadRuntime(parsed.Get("--runtime")), archive);
  return 0;
}

}  // namespace tolvane
