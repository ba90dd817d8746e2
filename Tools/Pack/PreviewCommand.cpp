// tolvane-pack preview SITE_DIR: shows a site folder in the runtime as its publication would
// look, and keeps it current while the author edits: a saved file reloads the open page, a
// saved settings file reopens the window with the new settings. Nothing is packed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "Runtime/Core/FolderStore.h"
#include "Runtime/Core/MemIniFile.h"
#include "Runtime/Core/Payload.h"
#include "Runtime/Core/PreviewMessages.h"
#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Core/Settings.h"
#include "Runtime/Core/SettingsRules.h"
#include "Shared/Core/Utf.h"
#include "Tools/Pack/CommandArgs.h"
#include "Tools/Pack/ConfigText.h"
#include "Tools/Pack/FolderMonitor.h"
#include "Tools/Pack/PackCommands.h"
#include "Tools/Pack/RuntimeImage.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// The settings text as packing would store it: the author's file, the root folder when the
// file does not name one, then every --set. Throws on a file that cannot be read.
std::string SettingsText(const TParsedArgs& parsed, const std::string& root) {
  std::string config;
  if (const std::string* c = parsed.Get("--config")) config = DecodeConfigText(ReadWholeFile(*c));
  if (!HasConfigValue(config, "RootDirName")) config = SetConfigValue(config, "RootDirName", root);
  for (const std::string& setting : parsed.All("--set")) {
    const auto [key, value] = SplitSetting(setting);
    config = SetConfigValue(config, key, value);
  }
  return EncodeConfigText(config);
}

// What would not work in the publication with these settings, on standard error: the one
// place where settings are checked for the preview.
void ReportSettingsWarnings(const std::string& settingsText, const std::string& root, const TFolderStore& store) {
  TMemIniFile ini;
  const std::vector<std::string> lines = TMemIniFile::LinesFromBytes(settingsText);
  ini.SetStrings(lines);
  const TPublicationSettings settings = TPublicationSettings::Read(ini);
  // The same findings packing reports (unknown keys, unreadable values, style names), so a
  // mistake shows while the author edits, not only when the site is packed.
  for (const TSettingsFinding& finding : CheckSettingsLines(lines)) {
    PackNotice("warning: " + finding.Message);
  }
  if (settings.IndexPage.empty()) {
    std::fprintf(stderr, "%s: warning: no IndexPage is set; the publication will open a blank page\n", kPackProgram);
  } else {
    std::string path;
    if (FindRequestedEntry(store, "//" + settings.IndexPage, path) < 0) {
      PackNotice("warning: the index page \"" + settings.IndexPage + "\" is not in the site (names start with the root folder, as in \"" +
                 root + "/index.html\")");
    }
  }
  if (settings.RootDirName != root) {
    PackNotice("warning: the settings name the root folder \"" + settings.RootDirName + "\" but the site files are under \"" +
               root + "\"");
  }
}

void WriteAll(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the runtime has gone; waitpid tells the rest
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int CmdPreview(const TCommandArgs& args) {
  const TParsedArgs parsed = ParseArgs(args, {"--root", "--config", "--set", "--runtime"}, {}, {"--set"});
  ExpectPositionals(parsed, 1, "one site folder");
  const fs::path site = parsed.Positional[0];
  std::error_code ec;
  if (!fs::exists(site, ec)) throw std::runtime_error("the site folder " + site.string() + " does not exist");
  if (!fs::is_directory(site, ec)) throw std::runtime_error(site.string() + " is not a folder");
  const fs::path folder = fs::canonical(site, ec);
  if (ec) throw std::runtime_error("cannot read " + site.string() + ": " + ec.message());
  const std::string root = parsed.Get("--root") ? *parsed.Get("--root") : folder.filename().string();
  if (root.empty() || root == "." || root == ".." || root.find_first_of("/\\") != std::string::npos ||
      !utf::IsValidUtf8(root)) {
    throw TUsageError("the root folder name \"" + root + "\" must be one folder name (use --root NAME)");
  }
  const fs::path runtime = FindRuntime(parsed.Get("--runtime"));
  {
    // A packed publication would show its own pages and ignore the folder.
    TMappedFile image;
    if (image.Open(runtime.string()).IsOk() && LocatePayload(image.Bytes()).Status == TPayload::TStatus::Ok) {
      throw std::runtime_error(runtime.string() + " carries a publication; preview needs the runtime without one");
    }
  }
  const fs::path settingsFile = parsed.Get("--config") ? fs::path(*parsed.Get("--config")) : fs::path();

  TFolderStore store;
  if (const TOpenResult opened = store.Open(folder.string(), root); !opened.IsOk())
    throw std::runtime_error(opened.Message());
  std::string settings = SettingsText(parsed, root);
  ReportSettingsWarnings(settings, root, store);
  TFolderMonitor monitor(folder, settingsFile);

  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error(std::string("cannot start the runtime: ") + std::strerror(errno));
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error(std::string("cannot start the runtime: ") + std::strerror(errno));
  if (child == 0) {
    ::close(fds[1]);
    ::setenv("TOLVANE_PREVIEW_FD", std::to_string(fds[0]).c_str(), 1);
    // The runtime gets no arguments: a publication's command line is its pages' own.
    const std::string path = runtime.string();
    ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    std::fprintf(stderr, "%s: cannot start %s: %s\n", kPackProgram, path.c_str(), std::strerror(errno));
    ::_exit(127);
  }
  ::close(fds[0]);
  ::signal(SIGPIPE, SIG_IGN);
  WriteAll(fds[1], EncodePreviewMessage("open", EncodePreviewSite({folder.string(), root, settings})));
  std::printf("%s: previewing %s as \"%s\"; saved changes show by themselves, close the window to stop\n",
              kPackProgram, folder.c_str(), root.c_str());
  std::fflush(stdout);

  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    const TFolderMonitor::TChanges changes = monitor.Wait(std::chrono::milliseconds(200));
    if (changes.Settings) {
      try {
        std::string next = SettingsText(parsed, root);
        (void)store.Rescan();  // a folder that cannot be read shows in the warnings
        ReportSettingsWarnings(next, root, store);
        if (next != settings) {
          settings = std::move(next);
          WriteAll(fds[1], EncodePreviewMessage("settings", settings));
          continue;
        }
      } catch (const std::exception& e) {
        // A settings file caught half written, or removed: the window keeps the last settings.
        PackNotice(e.what());
      }
    }
    if (changes.Site) WriteAll(fds[1], EncodePreviewMessage("reload", ""));
  }
  ::close(fds[1]);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace tolvane
