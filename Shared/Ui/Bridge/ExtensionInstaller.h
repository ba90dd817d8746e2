// Installs the engine extension that carries window.external and window.close into the web
// processes. It travels inside the program (a resource of the executable); for the engine to
// load it, it is written at first use to a private folder (mode 0700, made with mkdtemp in the
// first folder that lets code be loaded, TSysUtils::GetRunnableDir) and that folder is removed
// when the program ends (Remove, or at exit; after a crash, by the next run's journal cleaning).
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace tolvane {

class TExtensionInstaller {
public:
  TExtensionInstaller() = delete;

  // What appParamStr answers: exePath (the running executable's full path) as parameter 0, then
  // params (the program's argv after the program name), as UTF-8: an argument that is not UTF-8
  // is read in the locale's encoding, else as Latin-1. Set before the first page loads.
  static void SetCommandLine(std::string exePath, std::vector<std::string> params);
  static const std::vector<std::string>& CommandLine();

  // Where the publication's own documents keep their cookies (beside its other website data);
  // empty: in memory only. Set before the first page loads.
  static void SetCookieFile(std::string file);

  // Makes context load the extension into every web process it starts, with the command line
  // and GlobalMainForm->IsRuntime() as they are when the process starts. Once per context.
  static void Install(WebKitWebContext* context);

  // The private folder holding the extension, written on first call; empty when it could not be
  // written (the pages then get no window.external).
  static const std::string& Directory();

  // Removes the private folder and everything in it. Safe to call more than once.
  static void Remove();

private:
  static void InitializeWebExtensions(WebKitWebContext* context);
};

}  // namespace tolvane
