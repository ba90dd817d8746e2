// The runtime's main window: builds itself from the publication settings, guards the
// publication with its password, registers the tvp scheme, embeds the browser that shows the
// start page, and takes the run down when it closes.
#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Ui/FileActions.h"
#include "Shared/Core/InternetProtocol.h"
#include "Shared/Ui/Browser/BrowserForm.h"
#include "Shared/Ui/Shell/GlobalMainForm.h"
#include "Shared/Ui/Shell/TrayIcon.h"

namespace tolvane {

class TPublicationSearch;

class TMainForm : public TGlobalMainForm {
public:
  // Constructs the window (hidden) and runs FormCreate. Null when the access password prompt
  // was closed: nothing has been registered then, and the program ends with exit code 0.
  // Needs ExeHtmlSite.
  static std::unique_ptr<TMainForm> Create();
  ~TMainForm() override;

  bool IsRuntime() override { return true; }
  bool OpenFile(const std::string& filePath) override;
  bool PlayWavSound(const std::string& wavPath, bool loop) override;
  bool StopWavSound() override;
  bool HandleDownloableFiles(const std::string& url) override;
  // Closes the window from the main loop (never inside the caller's event), as its close box.
  void Close() override;
  bool Closing() const override { return FClosing; }

  // Shows the window: the start of the message loop's work.
  void Show();
  // Called once the window has closed and FormClose has run (the entry point ends the loop).
  std::function<void()> OnClosed;

  // Answers a tvp request from the archive (request: the URL's text after "tvp:").
  void HandleProtocolRequest(TInternetProtocol& sender, const std::string& request,
                             std::unique_ptr<TServedContent>& content);
  // Click on the notification-area icon: hides the window, or shows it again and raises it.
  void TrayIconClick();
  // The icon's secondary action: shows the window if it is hidden and raises it.
  void TrayIconSecondaryClick();

  TBrowserForm* BrowserForm() const { return FBrowserForm.get(); }
  // The previewed folder changed: the search index is made again.
  void FolderChanged();
  TTrayIcon& TrayIcon() { return FTrayIcon; }
  const std::string& IndexFile() const { return FIndexFile; }
  bool IsMinimized() const { return FIsMinimized; }
  bool IsClosed() const { return FClosed; }
  TSaveDialog& FileSaveDialog() { return FileActions().FileSaveDialog(); }

private:
  TMainForm();
  bool FormCreate();
  void FormClose();
  bool CloseBox(GdkEvent* event);  // the window's close box: FormClose, then the window goes
  static void CloseEvenUnderADialog();
  void Destroyed();
  bool FormKeyDown(const GdkEventKey& key);
  bool WebBrowserKeyDown(const GdkEventKey& key);
  bool CheckAccessPassword(const std::string& password);
  void ShowHidden();
  void InitProtocol();
  void InitBrowser();
  // A read error of a request is shown once the request has been answered, from the main loop:
  // a message box's own loop inside a request would run every other request, main-thread call
  // and box inside it while the engine waits. Several are shown one after the other.
  void ShowReadErrorLater(std::string message);
  void ShowReadErrors();
  void InitSearch();
  void StopSearch();

  std::string FAppTitle;
  std::string FAppTheme;
  std::string FIndexFile;
  std::string FExtractExts;
  std::string FExecuteExts;
  std::string FAppRootDir;
  bool FIsMinimized = false;
  bool FEscapeClose = false;
  bool FClosed = false;
  bool FClosing = false;  // asked to close (Close, the close box): pages show no more dialogs
  int FHiddenLeft = 0, FHiddenTop = 0;
  guint FCloseSource = 0;
  std::deque<std::string> FReadErrors;  // not yet shown, oldest first
  guint FReadErrorSource = 0;
  bool FShowingReadErrors = false;
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);  // gone with the form
  TTrayIcon FTrayIcon;
  std::unique_ptr<TBrowserForm> FBrowserForm;
  std::unique_ptr<TInternetProtocol> FTvpProtocol;
  // The publication's search, shared with the search windows of every browser.
  std::shared_ptr<TPublicationSearch> FSearch;
  // The file and media actions, made on first use from the settings read at creation.
  std::unique_ptr<TFileActions> FFileActions;
  TFileActions& FileActions();
};

}  // namespace tolvane
