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
#include <algorithm>
#include <set>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "Runtime/Core/Payload.h"
#include "Runtime/Core/PreviewMessages.h"
#include "Tools/Pack/CommandArgs.h"
#include "Tools/Pack/ConfigText.h"
#include "Tools/Pack/FolderMonitor.h"
#include "Tools/Pack/PackCommands.h"
#include "Tools/Pack/RuntimeImage.h"
#include "Tools/Pack/SitePlan.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// What preview serves, planned by pack's own rules (settings file, start page, root folder,
// exclusions, hidden files, links), and the warnings pack would print.
struct TPreviewPlan {
  std::string Settings;  // as packed
  std::vector<TPreviewFile> Files;
  std::vector<std::string> Warnings;
  std::filesystem::path ConfigPath;
};

TPreviewPlan PlanPreview(const TParsedArgs& parsed) {
  const TSitePlan plan = PlanSite(parsed, {});
  TPreviewPlan out;
  out.Settings = EncodeConfigText(plan.Config);
  for (const TSiteFile& f : plan.Collected.Files) out.Files.push_back({f.Name, fs::absolute(f.Path).string()});
  out.Warnings = plan.Warnings;
  out.ConfigPath = plan.ConfigPath.empty() ? fs::path() : fs::absolute(plan.ConfigPath);
  return out;
}

void ReportWarnings(const TPreviewPlan& plan) {
  for (const std::string& warning : plan.Warnings) PackNotice("warning: " + warning);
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
  std::set<std::string> valued = kSiteOptions, flags = kSiteFlags;
  valued.insert("--runtime");
  const TParsedArgs parsed = ParseArgs(args, valued, flags, kSiteRepeatable);
  ExpectPositionals(parsed, 1, "one site folder");
  TPreviewPlan plan = PlanPreview(parsed);
  std::error_code ec;
  const fs::path folder = fs::canonical(parsed.Positional[0], ec);
  if (ec) throw std::runtime_error("cannot read " + parsed.Positional[0] + ": " + ec.message());
  const std::string root = RootFolderName(parsed);
  const fs::path runtime = FindRuntime(parsed.Get("--runtime"));
  {
    // A packed publication would show its own pages and ignore the folder.
    TMappedFile image;
    if (image.Open(runtime.string()).IsOk() && LocatePayload(image.Bytes()).Status == TPayload::TStatus::Ok) {
      throw std::runtime_error(runtime.string() + " carries a publication; preview needs the runtime without one");
    }
  }
  ReportWarnings(plan);
  TFolderMonitor monitor(folder, plan.ConfigPath);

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
  WriteAll(fds[1], EncodePreviewMessage("open", EncodePreviewSite({folder.string(), root, plan.Settings, {}})) +
                       EncodePreviewMessage("files", EncodePreviewFiles(plan.Files)));
  std::printf("%s: previewing %s as \"%s\"; saved changes show by themselves, close the window to stop\n",
              kPackProgram, folder.c_str(), root.c_str());
  std::fflush(stdout);

  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    const TFolderMonitor::TChanges changes = monitor.Wait(std::chrono::milliseconds(200));
    if (!changes.Settings && !changes.Site) continue;
    try {
      // The site is planned again as pack would plan it now: a new page, a removed start page
      // or a new exclusion in the settings file all count.
      TPreviewPlan next = PlanPreview(parsed);
      std::string messages;
      if (next.Files.size() != plan.Files.size() ||
          !std::equal(next.Files.begin(), next.Files.end(), plan.Files.begin(),
                      [](const TPreviewFile& a, const TPreviewFile& b) { return a.Name == b.Name && a.Path == b.Path; })) {
        messages += EncodePreviewMessage("files", EncodePreviewFiles(next.Files));
      }
      if (changes.Settings || next.Warnings != plan.Warnings) ReportWarnings(next);
      if (next.Settings != plan.Settings) {
        messages += EncodePreviewMessage("settings", next.Settings);
      } else if (changes.Site || !messages.empty()) {
        messages += EncodePreviewMessage("reload", "");
      }
      plan = std::move(next);
      WriteAll(fds[1], messages);
    } catch (const std::exception& e) {
      // A settings file caught half written, or a start page removed: the window keeps the
      // last plan until the site can be packed again.
      PackNotice(e.what());
    }
  }
  ::close(fds[1]);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace tolvane
