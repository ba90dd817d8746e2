// tolvane-pack get PUB URL: what the runtime serves for a tvp URL of a publication, by the
// same resolution (decoding, the archive lookup, template expansion) that the runtime runs.
#include <string>

#include "Runtime/Core/PageTemplates.h"
#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Core/Settings.h"
#include "Shared/Core/TextRules.h"
#include "Tools/Pack/CommandArgs.h"
#include "Tools/Pack/EntryOutput.h"
#include "Tools/Pack/PackCommands.h"
#include "Tools/Pack/Unlock.h"

namespace tolvane {

int CmdGet(const TCommandArgs& args) {
  const TParsedArgs parsed = ParseArgs(args, {"--max-size", "--password"});
  ExpectPositionals(parsed, 2, "a publication and a tvp URL");
  const std::uint64_t limit = MaxEntrySize(parsed);
  const std::string& publication = parsed.Positional[0];
  const std::string& url = parsed.Positional[1];

  // As the engine hands a URL over: the scheme before the first ":", the request text after it.
  const std::size_t colon = url.find(':');
  if (colon == std::string::npos || !SameAscii(std::string_view(url).substr(0, colon), "tvp"))
    return PackError("\"" + url + "\" is not a tvp URL");
  const std::string requestText = url.substr(colon + 1);

  std::string error;
  const std::unique_ptr<TExeHtmlSite> site = OpenPublication(publication, error);
  if (!site) return PackError(error);
  UnlockIfProtected(*site, parsed, publication);
  const TZipReader& zip = site->ZipFile();

  std::string path;
  const int index = FindRequestedEntry(zip, requestText, path);
  if (index < 0) {
    return PackError(path.empty() ? "\"" + url + "\" names no entry (malformed escape or empty path)"
                                  : "no entry \"" + path + "\" is served for " + url);
  }
  CheckDeclaredSize(zip, index, path, limit);
  // Anything but a page is served as extracted, failures included: it goes out as it is decoded,
  // and a damaged entry fails the command afterwards.
  if (!IsPagePath(path)) {
    const TExtractResult result = WriteEntryToStdout(zip, index);
    if (result != TExtractResult::Ok && result != TExtractResult::Empty) {
      return PackError(FormatReadError(path, ToString(result)));
    }
    return 0;
  }
  // A page is expanded whole, as the runtime expands it.
  const std::string rootDir = TPublicationSettings::Read(site->IniFile()).RootDirName;
  const TResolvedRequest served = ResolveRequest(zip, rootDir, requestText);
  if (!served.Stream) return PackError("no entry \"" + served.Path + "\" is served for " + url);
  if (!served.MovedTo.empty()) {
    return PackError(url + " names a folder: it is served at " + served.MovedTo);
  }
  WriteStdout(served.Stream->View());
  // The runtime serves what was read and shows the message; so does this command, and fails.
  if (!served.ErrorMessage.empty()) return PackError(served.ErrorMessage);
  if (!served.Whole()) return PackError(FormatReadError(served.Path, ToString(served.Extraction)));
  return 0;
}

}  // namespace tolvane
