// The form that hosts the embedded browser (a WebKitWebView). The main window embeds one
// instance; every request of a page for a new window opens another as a top-level pop-up.
// Its jobs live in files of their own: BrowserForm.cpp (the window), BrowserUserContent.cpp,
// BrowserLinkPolicy.cpp, BrowserExternalLinks.cpp, BrowserPopups.cpp, BrowserKeys.cpp,
// BrowserZoom.cpp, BrowserHabits.cpp and BrowserScriptDialogs.cpp.
//
// Every instance: caption copied from GlobalMainForm, no drag and drop, no context menu, page
// text not selectable, script dialogs titled with the caption, the script-error policy read
// from GlobalMainForm, each navigation of each frame put to
// GlobalMainForm->HandleDownloableFiles, the script bridge (window.external) in the
// publication's documents, and the window.close() of the publication's top-level document
// turned into closing the hosting window (deferred to the main loop, so that no browser is
// destroyed inside one of its own events).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Shared/Ui/Bridge/BrowserBridge.h"
#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {

class TBrowserForm {
public:
  // parent: the container of the main window that embeds this instance; null for a pop-up,
  // which gets a top-level window of its own. relatedView: the opener of a pop-up (pop-ups
  // share the opener's web process, context and user content), null for the main instance.
  TBrowserForm(GtkContainer* parent, WebKitWebView* relatedView);
  ~TBrowserForm();
  TBrowserForm(const TBrowserForm&) = delete;
  TBrowserForm& operator=(const TBrowserForm&) = delete;

  // The browser control. Owned by the form (through the widget tree).
  WebKitWebView* WebBrowser = nullptr;

  // Key presses that reach the browser, before the page and the browser's own shortcuts; the
  // main window hooks its Escape handling here. Return true to consume the key.
  std::function<bool(const GdkEventKey&)> OnKeyDown;

  // Ctrl+F in any browser window opens that browser's find dialog; a hook set here replaces it.
  static inline std::function<void(TBrowserForm&)> OnFind;
  // The find dialog and the print preview that a page's webFind and webPreview open for its
  // browser, parent the browser's window (a test may watch them here).
  static std::function<void(WebKitWebView*, GtkWindow*)> ShowFindDialog;
  static std::function<void(WebKitWebView*, GtkWindow*)> ShowPrintPreview;
  // Ctrl+Shift+F: the search of the whole publication, when the host offers one.
  static inline std::function<void(TBrowserForm&)> OnSearch;

  const std::string& Caption() const { return FCaption; }
  // The pop-up's own window; null for the embedded instance.
  GtkWindow* Form() const { return FForm ? GTK_WINDOW(FForm.Get()) : nullptr; }
  bool IsPopup() const { return static_cast<bool>(FForm); }
  void Navigate(const std::string& url);

  // A page asked to close its window: the hosting window closes (the main window, or this
  // pop-up), from the main loop rather than inside the browser's event.
  void WebBrowserWindowClosing();
  // Close handler of a pop-up: it is hidden, not destroyed (its page may go on running, and a
  // page that opens the same named window again finds it). Only the most recently hidden
  // kHiddenPopupLimit pop-ups are kept; older hidden ones are destroyed, so that a page opening
  // and closing pop-ups again and again does not make the program grow without bound.
  void FormClose();
  static constexpr std::size_t kHiddenPopupLimit = 3;

  // Pop-ups belong to the application: they live until FreePopups at program end, or until
  // they are the oldest hidden beyond the limit.
  static TBrowserForm& OpenPopup(WebKitWebView* relatedView);
  static const std::vector<std::unique_ptr<TBrowserForm>>& Popups();
  static void FreePopups();

  // The engine's downloads (a response sent as an attachment, a link with a download
  // attribute) are let through only for the publication's own documents; the others are
  // cancelled before anything is written. Installed once on the web context.
  static void WatchDownloads(WebKitWebContext* context);

  // An address for another program (mailto:, tel:, any scheme the engine does not show itself):
  // a reader's click on it goes to the desktop's handler.
  static bool IsForDesktop(std::string_view url);

private:
  void FormCreate();
  bool FormDelete(GdkEvent* event);
  void WebBrowserLoadChanged(WebKitLoadEvent event);
  // BrowserUserContent.cpp
  void InstallUserContent();
  void ApplyScriptErrorPolicy(WebKitUserContentManager* content, bool first);
  // BrowserLinkPolicy.cpp
  bool ShowsForeignDocument() const;
  bool AllowsDownload(const std::string& url) const;
  bool WebBrowserDecideResponse(WebKitResponsePolicyDecision* decision);
  static void DownloadStarted(WebKitWebContext* context, WebKitDownload* download);
  // BrowserExternalLinks.cpp: true when the decision's address was for another program (the
  // decision is then taken).
  static bool TakeDesktopLink(WebKitPolicyDecision* decision);
  // BrowserHabits.cpp
  void InstallHabits();
  bool WebBrowserButtonPress(GdkEvent* event);
  void ToggleFullScreen();
  bool OffersCloseBox() const;
  bool CloseByKey();
  bool QuitByKey();
  // BrowserZoom.cpp
  void InstallZoom();
  void WebBrowserZoomChanged(GParamSpec* spec);
  bool WebBrowserScroll(GdkEvent* event);
  void ZoomBy(double factor);
  static constexpr double kZoomStep = 1.1;
  // BrowserKeys.cpp
  bool WebBrowserKeyEvent(const GdkEventKey& key);
  // A press that the page did not handle, after the engine's own handler: the shortcut table.
  bool WebBrowserShortcut(const GdkEventKey& key);
  void WebBrowserUnhandledArrow(const std::string& key, guint mods);
  // The browser's own shortcut for the key with exactly these modifiers, run; false when none.
  bool RunShortcut(guint mods, guint keyval);
  static bool IsArrowKey(guint keyval);
  void RunPrintDialog();
  void OpenCopyInPopup();
  bool WebBrowserDecidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  bool WebBrowserMessage(WebKitUserMessage* message);
  void WebBrowserProcessTerminated(WebKitWebProcessTerminationReason reason);
  // A frame of another origin may have run script in the page: one did, or the engine extension
  // that would tell is not in the page's process (a system where nothing may run from a folder
  // the program can write, or a process started after its folder went).
  bool MayHoldForeignFrame() const;
  // BrowserPopups.cpp
  GtkWidget* WebBrowserNewWindow(WebKitNavigationAction* action);
  void WebBrowserReadyToShow();
  void CheckCreator();
  void CreatorKnown(const std::string& origin);
  static void DiscardPopup(TBrowserForm* popup);
  bool WebBrowserScriptDialog(WebKitScriptDialog* dialog);
  // A page's window.print() and the print key: the engine's print dialog, in a loop counted as
  // a modal one, so that closing the program (a termination signal) answers it first.
  bool WebBrowserPrint(WebKitPrintOperation* print);
  void RunPrintDialog(WebKitPrintOperation* print);
  GtkWindow* TopLevel() const;
  void PlacePopup();
  bool IsShown() const;
  static void TrimHiddenPopups();

  static constexpr char kFormKey[] = "tolvane-browser-form";  // on the web view

  std::string FCaption;
  bool FShowScriptErrors = false;
  TGObjectPtr<GtkWidget> FForm;      // pop-ups only
  TGObjectPtr<WebKitWebView> FView;  // keeps WebBrowser alive until the destructor
  TGObjectPtr<WebKitSettings> FSettings;
  guint FCloseSource = 0;
  std::string FDocumentUri;  // the committed top-level document; empty before the first
  // A frame of another origin has run script in the committed top-level document.
  bool FHoldsForeignFrame = false;
  // The same of the opener's document (MayHoldForeignFrame), for a pop-up until its own
  // document commits.
  bool FOpenerHoldsForeignFrame = false;
  // The engine extension announced itself from the page's current process.
  bool FExtensionReady = false;
  // A pop-up that a page opened without a click stays hidden, and its first navigation waits,
  // until its creator is known: only the publication's own documents open windows unasked.
  bool FCreatorPending = false;
  bool FShowWhenKnown = false;
  bool FDiscarded = false;
  // The origin of the document whose script dialog comes next, as the engine extension marked
  // it (kDialogOriginMessage); taken by that dialog.
  std::optional<std::string> FDialogOrigin;
  // Dialogs of other origins in a row in this window's current page, and whether the reader
  // stopped them there.
  int FForeignDialogsInRow = 0;
  bool FForeignDialogsStopped = false;
  std::vector<TGObjectPtr<WebKitPolicyDecision>> FHeldDecisions;
  TGObjectPtr<GCancellable> FCreatorCheck;
  std::uint64_t FHiddenOrder = 0;  // rank of this pop-up's last hiding among all (0: never hidden)
  // The script bridge's channel of this window; it lives as long as the browser, so that a
  // hidden pop-up's page keeps its window.external.
  std::unique_ptr<TBrowserBridge> FBridge;
  // Key presses passed on to the page, oldest first. The engine sends a press that the page
  // leaves unhandled through GTK once more: that second delivery is the shortcuts' turn.
  struct TKeyStamp {
    guint32 Time;
    guint Keyval;
    guint State;
    guint16 Keycode;
    bool operator==(const TKeyStamp&) const = default;
  };
  std::deque<TKeyStamp> FPassedKeys;
};

}  // namespace tolvane
