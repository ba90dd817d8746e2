// The runtime's entry point: brings the program's module objects up in order (ExeHtmlSite, the
// protocol registry, TemporalFiles), creates the main window (which sets GlobalMainForm), runs
// the GTK main loop, and takes the modules down in the reverse order.
//
// Exit codes: 0 for every end the program decides (main window closed, password prompt closed,
// the runtime without a publication, an error that stopped the main window's creation, shown
// first); 1 when the executable carries no readable publication ("tolvane-runtime: ..." on
// standard error, no window) or no display can be opened.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <malloc.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "BuildConfig.h"
#include "Runtime/Core/ExeHtmlSite.h"
#include "Runtime/Core/PublicationIdentity.h"
#include "Runtime/Core/Settings.h"
#include "Runtime/Ui/MainForm.h"
#include "Runtime/Ui/PublicationMedia.h"
#include "Runtime/Ui/PreviewLink.h"
#include "Runtime/Ui/RestrictedForm.h"
#include "Shared/Core/Clock.h"
#include "Shared/Core/InternetProtocol.h"
#include "Shared/Core/ProgramFile.h"
#include "Shared/Core/TemporalFiles.h"
#include "Shared/Ui/Browser/DeveloperTools.h"
#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Bridge/BrowserBridge.h"
#include "Shared/Ui/Bridge/ExtensionInstaller.h"
#include "Shared/Ui/Browser/BrowserForm.h"
#include "Shared/Ui/Shell/GlobalMainForm.h"
#include "Shared/Ui/Shell/GObjectPtr.h"
#include "Shared/Ui/Media/MediaServer.h"
#include "Shared/Ui/Media/MediaSupport.h"
#include "Shared/Ui/Scheme/StreamedBody.h"
#include "Shared/Ui/Shell/SysUtils.h"
#include "Shared/Ui/Browser/WebContext.h"
#include "Shared/Ui/Browser/WebsiteData.h"

namespace {

using namespace tolvane;

bool gCloseRequested = false;

// SIGTERM, SIGINT and SIGHUP close the program the normal way, so that the ordinary shutdown
// runs (temporary files deleted) instead of the process dying mid-state.
gboolean OnTerminationSignal(gpointer) {
  gCloseRequested = true;
  TApplication::Diag("termination-signal");
  TBrowserBridge::StopAll();  // nothing queued behind an open dialog runs after this
  if (TRestrictedForm* prompt = TRestrictedForm::Active()) {
    prompt->Cancel();
  } else if (GlobalMainForm) {
    GlobalMainForm->Close();
  }
  return G_SOURCE_CONTINUE;
}

std::string ExecutablePath(const char* argv0) {
  const std::string path = ProgramFilePath();
  return !path.empty() ? path : std::string(argv0 ? argv0 : "");
}

int Run(int argc, char** argv) {
  // Stay-on-top and the placing of pop-ups need X11; Wayland is used where there is no X.
  const long long runAt = TApplication::StepClock();
  gdk_set_allowed_backends("x11,*");
  const std::string exePath = ExecutablePath(argc > 0 ? argv[0] : nullptr);
  TApplication::SetTitle(TApplication::TitleFromExeName(exePath));
  // Page script reads the command line as the shell split it: every argument after the
  // program's name, taken before GTK looks at them (the runtime has no options of its own).
  TExtensionInstaller::SetCommandLine(exePath, std::vector<std::string>(argv + std::min(argc, 1), argv + argc));

  TExeHtmlSite::TOpened opened = TExeHtmlSite::Open(exePath);
  const long long openedAt = TApplication::StepClock();
  bool withoutPublication = opened.Status.Code() == TOpenResult::TCode::Empty;
  if (opened.Status.Code() == TOpenResult::TCode::Failed) {
    std::fprintf(stderr, "tolvane-runtime: %s\n", opened.Status.Message().c_str());
    return 1;
  }
  // Only the runtime without a publication answers --version: a publication's command line
  // belongs to its pages.
  if (withoutPublication && argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("tolvane-runtime %s\n", build::kVersion);
    return 0;
  }
  // The runtime without a publication previews a site folder when tolvane-pack preview
  // started it.
  std::unique_ptr<TPreviewLink> preview;
  if (withoutPublication) {
    std::string error;
    preview = TPreviewLink::FromEnvironment(error);
    if (!error.empty()) {
      std::fprintf(stderr, "tolvane-runtime: %s\n", error.c_str());
      return 1;
    }
    if (preview) {
      opened = TExeHtmlSite::FromFolder(preview->Site().Folder, preview->Site().Root, preview->Site().Settings);
      if (!opened.Status.IsOk()) {
        std::fprintf(stderr, "tolvane-runtime: %s\n", opened.Status.Message().c_str());
        return 1;
      }
      opened.Site->Folder()->UseFiles(preview->Site().Files);
      TDeveloperTools::EnableForPreview();  // the author's inspector; never in a packed publication
      withoutPublication = false;
    }
  }
  // Written only now: a publication that cannot open says so first on standard error.
  TApplication::DiagStep("run", runAt);
  TApplication::DiagStep("archive-opened", openedAt);
  // Whether the publication holds audio or video asks the desktop's MIME database for the
  // extensions the web's table lacks: that is answered while GTK opens the display, not after.
  std::future<bool> holdsMedia;
  if (!withoutPublication && !preview)
    holdsMedia = std::async(std::launch::async, [&zip = opened.Site->ZipFile()] { return HoldsMedia(zip); });
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "tolvane-runtime: cannot open the display\n");
    return 1;
  }
  TApplication::DiagStep("gtk-ready");
  TApplication::Icon();  // the default icon of every window from now on
  TApplication::DiagStep("icon-decoded");
  if (withoutPublication) {
    TApplication::MessageBox(nullptr, "This is not a valid Windows application", GTK_MESSAGE_ERROR,
                             "Error");
    return 0;
  }
  std::unique_ptr<TExeHtmlSite> site = std::move(opened.Site);
  ExeHtmlSite = site.get();
  // What pages store for the reader stays between runs in the publication's own folder; an
  // author's preview keeps nothing.
  if (!preview) {
    const TPublicationSettings settings = TPublicationSettings::Read(site->IniFile());
    TWebsiteData::UseFolder(PublicationFolderName(settings.AppIdentity, site->ZipFile()));
    TApplication::DiagStep("settings-read");
    TMediaSupport::SetWanted(holdsMedia.get());
    TApplication::DiagStep("media-decided");
  }
  // Schemes registered from now on are served through the shared web context.
  TWebContext::Shared();
  TApplication::DiagStep("web-context");
  // Copies that a run killed without its shutdown left behind go first.
  // The journal that lists them is kept where no other user can take its name first.
  const std::string journalDir = TSysUtils::JournalDir();
  if (!journalDir.empty()) TTemporalFiles::CleanLeftovers(journalDir, TSysUtils::RunnableDirs());
  auto temporalFiles = std::make_unique<TTemporalFiles>(journalDir);
  TemporalFiles = temporalFiles.get();
  TApplication::DiagStep("temporal-files");
  // The tests of the whole program let the wait for copies in use at its end pass in
  // milliseconds; only with the diagnostics on, which no reader's start turns on.
  if (const char* speed = std::getenv("TOLVANE_CLOCK_SPEED"); speed && TApplication::Diagnostics()) {
    static TFastClock fastClock(std::atoi(speed));  // outlives the list
    temporalFiles->SetClock(fastClock);
  }

  for (int signal : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(signal, OnTerminationSignal, nullptr);

  {
    std::unique_ptr<TMainForm> mainForm;
    bool reopen = false;
    if (preview) {
      preview->Watch(
          [&mainForm, &preview] {
            ExeHtmlSite->Folder()->UseFiles(preview->Site().Files);  // as the packer chose them
            if (mainForm && mainForm->BrowserForm()) webkit_web_view_reload(mainForm->BrowserForm()->WebBrowser);
            if (mainForm) mainForm->FolderChanged();
            TApplication::Diag("preview-reload");
          },
          [&mainForm, &reopen, &preview](const std::string& settings) {
            // New settings shape the window itself: it is made again from them.
            ExeHtmlSite->SetSettingsText(settings);
            ExeHtmlSite->Folder()->UseFiles(preview->Site().Files);
            reopen = true;
            if (mainForm) mainForm->Close();
          },
          [&mainForm] {
            gCloseRequested = true;
            if (mainForm) mainForm->Close();
          });
    }
    do {
      reopen = false;
      try {
        mainForm = TMainForm::Create();
        TApplication::DiagStep("main-form");
      } catch (const std::exception& e) {
        // The program decides to end here: the user has seen why.
        TApplication::ShowException(e);
      } catch (...) {
        TApplication::ShowUnknownException();
      }
      if (mainForm && !gCloseRequested) {
        // Setting up the engine and the window leaves a few MiB of the heap freed again; they go
        // back to the system before the first page loads, instead of counting as the program's
        // memory for the whole run.
        malloc_trim(0);
        TApplication::DiagStep("heap-trimmed");
        mainForm->OnClosed = [] { gtk_main_quit(); };
        mainForm->Show();
        gtk_main();
      }
      // The windows go before the modules they use: the main window, then every pop-up.
      mainForm.reset();
      TBrowserForm::FreePopups();
    } while (reopen && !gCloseRequested);
  }
  preview.reset();
  TSysUtils::StopCurrentSound();

  // The modules go in the reverse order of their start.
  TemporalFiles = nullptr;
  temporalFiles.reset();
  TProtocolRegistry::Shutdown();
  TMediaServer::StopAll();   // media responses read the archive too; they end with the rest
  TStreamedBody::StopAll();  // large entries still streaming read the archive
  TExtensionInstaller::Remove();
  GlobalMainForm = nullptr;
  ExeHtmlSite = nullptr;
  site.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tolvane-runtime: %s\n", e.what());
    return 1;
  }
}
