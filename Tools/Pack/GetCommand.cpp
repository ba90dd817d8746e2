// tolvane-pack get PUB URL: what the runtime serves for a tvp URL of a publication, by the
// same resolution (decoding, the archive lookup, template expansion) that the runtime runs.
#include <string>

#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Core/Settings.h"
#include "Shared/Core/TextRules.h"
#include "Tools/Pack/PackCommands.h"

namespace tolvane {

int CmdGet(const TCommandArgs& args) {
  if (args.size() != 2)
    return PackError("expected a publication and a tvp URL\nusage: tolvane-pack get PUB URL");
  const std::string& publication = args[0];
  const std::string& url = args[1];

  // As the engine hands a URL over: the scheme before the first ":", the request text after it.
  const std::size_t colon = url.find(':');
  if (colon == std::string::npos || !SameAscii(std::string_view(url).substr(0, colon), "tvp"))
    return PackError("\"" + url + "\" is not a tvp URL");

  std::string error;
  const std::unique_ptr<TExeHtmlSite> site = OpenPublication(publication, error);
  if (!site) return PackError(error);
  const std::string rootDir = TPublicationSettings::Read(site->IniFile()).RootDirName;

  const TResolvedRequest served = ResolveRequest(site->ZipFile(), rootDir, url.substr(colon + 1));
  if (!served.Stream) {
    return PackError(served.Path.empty() ? "\"" + url + "\" names no entry (malformed escape or empty path)"
                                         : "no entry \"" + served.Path + "\" is served for " + url);
  }
  WriteStdout(served.Stream->View());
  // The runtime serves what was read and shows the message; so does this command, and fails.
  if (!served.ErrorMessage.empty()) return PackError(served.ErrorMessage);
  return 0;
}

}  // namespace tolvane
