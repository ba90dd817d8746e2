#include "Runtime/Ui/MainForm.h"

#include <algorithm>
#include <utility>

#include "Runtime/Core/ExeHtmlSite.h"
#include "Runtime/Ui/PublicationSearch.h"
#include "Runtime/Ui/SearchWindow.h"
#include "Shared/Ui/Browser/FindDialog.h"
#include "Runtime/Core/RequestResolver.h"
#include "Runtime/Core/Settings.h"
#include "Runtime/Core/StreamedRequest.h"
#include "Runtime/Core/TvpUrl.h"
#include "Runtime/Ui/PublicationIconPixbuf.h"
#include "Runtime/Ui/RestrictedForm.h"
#include "Shared/Core/Utf.h"
#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Styles/DialogFrame.h"
#include "Shared/Ui/Shell/DisplayKind.h"
#include "Shared/Ui/Shell/SignalConnect.h"
#include "Shared/Ui/Shell/SysUtils.h"
#include "Shared/Ui/Styles/StylesUtils.h"

namespace tolvane {

namespace {

constexpr int kMinWidth = 300;
constexpr int kMinHeight = 200;

}  // namespace

std::unique_ptr<TMainForm> TMainForm::Create() {
  std::unique_ptr<TMainForm> form(new TMainForm());
  if (!form->FormCreate()) return nullptr;
  return form;
}

TMainForm::TMainForm() {
  // Hidden until the loop starts, centred on the desktop, never smaller than 300 x 200; it sees
  // every key before the browser does. Its title and size come from the settings (FormCreate).
  FWindow = TGObjectPtr<GtkWidget>::Ref(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* window = Window();
  gtk_widget_set_name(FWindow.Get(), "MainForm");
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_icon(window, PublicationIconPixbuf());
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);

  Connect<&TMainForm::FormKeyDown>(window, "key-press-event", this);
  Connect<&TMainForm::CloseBox>(window, "delete-event", this);
  CloseEvenUnderADialog();
  Connect<&TMainForm::Destroyed>(window, "destroy", this);
  g_signal_connect(window, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer) -> gboolean {
                     if (TApplication::Diagnostics()) {
                       const auto s = e->new_window_state;
                       TApplication::Diag(std::string("main-window-state maximized=") +
                                          ((s & GDK_WINDOW_STATE_MAXIMIZED) ? "1" : "0") +
                                          " above=" + ((s & GDK_WINDOW_STATE_ABOVE) ? "1" : "0"));
                     }
                     return FALSE;
                   }),
                   this);

  FTrayIcon.OnClick = [this] { TrayIconClick(); };
  FTrayIcon.OnSecondaryClick = [this] { TrayIconSecondaryClick(); };
}

// While a modal dialog is up GTK drops the close request of every other window of its group, so
// a page that shows one dialog after another would keep the reader from ever closing the main
// window. Its close request is taken here first and closes it the program's way (the dialogs
// end, then the window).
void TMainForm::CloseEvenUnderADialog() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  gdk_event_handler_set(
      +[](GdkEvent* event, gpointer) {
        if (event->type == GDK_DELETE && TApplication::InModal() && GlobalMainForm && GlobalMainForm->Window() &&
            event->any.window == gtk_widget_get_window(GTK_WIDGET(GlobalMainForm->Window()))) {
          TApplication::Guard([] { GlobalMainForm->Close(); });
          return;
        }
        gtk_main_do_event(event);
      },
      nullptr, nullptr);
}

TMainForm::~TMainForm() {
  if (FCloseSource) g_source_remove(FCloseSource);
  if (FReadErrorSource) g_source_remove(FReadErrorSource);
  FTrayIcon.SetVisible(false);
  // A window that never closed (the password prompt was closed, or the owner gives up) loses
  // its browser and protocol here, browser first.
  StopSearch();
  FBrowserForm.reset();
  FTvpProtocol.reset();
  g_signal_handlers_disconnect_by_data(FWindow.Get(), this);
  if (!FClosed) gtk_widget_destroy(FWindow.Get());
  if (GlobalMainForm == this) GlobalMainForm = nullptr;
}

namespace {

// The window system carries a title in one request: one of hundreds of megabytes ends the
// program with an X error. No title bar shows more than a few hundred characters, so the title
// is cut at a character boundary; its start shows.
constexpr std::size_t kMaxTitleBytes = 4096;

std::string WindowTitle(const std::string& title) {
  if (title.size() <= kMaxTitleBytes) return title;
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < title.size();) {
    utf::NextCodePoint(title, pos);
    if (pos > kMaxTitleBytes) break;
    end = pos;
  }
  return title.substr(0, end);
}

}  // namespace

bool TMainForm::FormCreate() {
  const TMemIniFile& ini = ExeHtmlSite->IniFile();
  TPublicationSettings settings = TPublicationSettings::Read(ini);

  FIsMinimized = false;
  GlobalMainForm = this;
  // The style comes first, so that the password prompt and any message already wear it.
  FAppTheme = settings.AppTheme;
  TStylesUtils::TrySetStyle(FAppTheme, true);
  TApplication::DiagStep("style-set");
  FAppTitle = WindowTitle(settings.AppTitle);
  if (!CheckAccessPassword(settings.AppPassword)) return false;
  // A protected publication's other settings open with its content.
  if (ExeHtmlSite->IsProtected()) settings = TPublicationSettings::Read(ini);
  InitProtocol();
  FTrayIcon.SetVisible(settings.UseTrayIcon);
  TApplication::DiagStep("protocol-tray");
  FAppRootDir = settings.RootDirName;
  FEscapeClose = settings.AppEscapeClose;
  FIndexFile = TvpPageUrl(settings.IndexPage);
  FExtractExts = settings.ExtractFileExts;
  FExecuteExts = settings.ExecuteFileExts;

  GtkWindow* window = Window();
  gtk_window_set_default_size(window, std::max(kMinWidth, static_cast<int>(settings.AppWindowWidth)),
                              std::max(kMinHeight, static_cast<int>(settings.AppWindowHeight)));
  HideJavaScriptError = settings.HideJsErrors;
  AllowTextSelection = settings.AppSelectText;

  if (settings.AppWindowStyle == 1) {
    // Borderless and maximised: the border style and stay-on-top settings are not applied.
    gtk_window_set_decorated(window, FALSE);
    gtk_window_maximize(window);
  } else {
    switch (settings.AppBorderStyle) {
      case 0:  // no border and no caption bar
        gtk_window_set_decorated(window, FALSE);
        gtk_window_set_resizable(window, FALSE);
        break;
      case 1:  // single border, not resizable
        gtk_window_set_resizable(window, FALSE);
        break;
      case 3:  // dialog border, not resizable
        gtk_window_set_resizable(window, FALSE);
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
        SetDialogFrame(window);
        break;
      case 4:  // small caption bar, not resizable
        gtk_window_set_resizable(window, FALSE);
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
        break;
      case 5:  // small caption bar, resizable
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
        break;
      default:  // 2, and any value outside 0-5: the normal resizable window (the default)
        break;
    }
    if (settings.AppWindowOrder == 1) gtk_window_set_keep_above(window, TRUE);
  }

  gtk_window_set_title(window, FAppTitle.c_str());
  FTrayIcon.SetHint(FAppTitle);
  FTrayIcon.SetTitle(FAppTitle);
  // The icon shows the window's own picture (the publication's where it carries one).
  FTrayIcon.SetIcon(gtk_window_get_icon(window));
  InitBrowser();
  return true;
}

bool TMainForm::CheckAccessPassword(const std::string& password) {
  const TAccessPassword access(password);
  if (access.Kind() == TAccessPassword::TKind::None) return true;
  TRestrictedForm prompt;
  prompt.SetInput(access);
  prompt.SetCaption(FAppTitle);
  if (prompt.ShowModal() != GTK_RESPONSE_OK) return false;
  if (access.Protects()) {
    const TExtractResult opened = ExeHtmlSite->Unlock(prompt.Key());
    if (opened != TExtractResult::Ok) {
      TApplication::MessageBox(nullptr, FormatReadError(kProtectedSettingsEntry, ToString(opened)));
    }
  }
  return true;
}

void TMainForm::InitProtocol() {
  FTvpProtocol = std::make_unique<TInternetProtocol>();
  FTvpProtocol->SetProtocol("tvp");
  FTvpProtocol->OnRequestStream = [this](TInternetProtocol& sender, const std::string& request,
                                         std::unique_ptr<TServedContent>& content) {
    HandleProtocolRequest(sender, request, content);
  };
  FTvpProtocol->SetActive(true);
}

void TMainForm::InitSearch() {
  FSearch = std::make_shared<TPublicationSearch>(*ExeHtmlSite, FAppRootDir);
  TBrowserForm::OnSearch = [search = FSearch](TBrowserForm& browser) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(browser.WebBrowser));
    TSearchWindow::Show(browser.WebBrowser, GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, search);
  };
  TFindDialog::OnSearch = [search = FSearch](WebKitWebView* view, GtkWindow* parent) {
    TSearchWindow::Show(view, parent, search);
  };
}

void TMainForm::FolderChanged() {
  if (FSearch) FSearch->Rebuild();
}

void TMainForm::StopSearch() {
  // A search index still being made reads the publication: it stops before anything goes.
  TBrowserForm::OnSearch = nullptr;
  TFindDialog::OnSearch = nullptr;
  if (FSearch) FSearch->Stop();
}

void TMainForm::InitBrowser() {
  InitSearch();
  TApplication::DiagStep("search-ready");
  FBrowserForm = std::make_unique<TBrowserForm>(GTK_CONTAINER(FWindow.Get()), nullptr);
  TApplication::DiagStep("browser-made");
  FBrowserForm->OnKeyDown = [this](const GdkEventKey& key) { return WebBrowserKeyDown(key); };
  FBrowserForm->Navigate(FIndexFile);
  TApplication::DiagStep("navigated");
}

void TMainForm::Show() {
  gtk_widget_show(FWindow.Get());
  TApplication::DiagStep("window-shown");
  TApplication::Diag("main-window-shown");
}

void TMainForm::Close() {
  if (FCloseSource || FClosed) return;
  FClosing = true;
  FCloseSource = g_idle_add(
      +[](gpointer self) -> gboolean {
        auto* form = static_cast<TMainForm*>(self);
        // A modal dialog (a page's alert, a message box) runs inside an event of the browser
        // that closing frees: end the dialogs first, and close once their events are over.
        if (TApplication::InModal()) {
          TApplication::CancelModals();
          return G_SOURCE_CONTINUE;
        }
        form->FCloseSource = 0;
        if (!form->FClosed) gtk_window_close(form->Window());
        return G_SOURCE_REMOVE;
      },
      this);
}

void TMainForm::FormClose() {
  StopSearch();
  // The browser goes first: it must not ask for tvp content after the scheme has gone.
  FBrowserForm.reset();
  FTvpProtocol.reset();
}

bool TMainForm::CloseBox(GdkEvent*) {
  FClosing = true;
  FormClose();
  return false;  // the window goes; the loop ends in "destroy"
}

void TMainForm::Destroyed() {
  FClosed = true;
  TApplication::Diag("main-window-closed");
  if (OnClosed) OnClosed();
}

bool TMainForm::FormKeyDown(const GdkEventKey& key) {
  // Escape closes the window when the publication allows it, with or without modifier keys;
  // the key is not consumed.
  if (FEscapeClose && key.keyval == GDK_KEY_Escape) Close();
  return false;
}

bool TMainForm::WebBrowserKeyDown(const GdkEventKey& key) { return FormKeyDown(key); }

void TMainForm::TrayIconClick() {
  if (FIsMinimized) {
    ShowHidden();
  } else {
    FIsMinimized = true;
    FTrayIcon.TakeActivationToken();  // a token is for showing; this click's is spent
    if (OnX11()) gtk_window_get_position(Window(), &FHiddenLeft, &FHiddenTop);
    gtk_widget_hide(FWindow.Get());
    TApplication::Diag("main-window-hidden");
  }
}

void TMainForm::TrayIconSecondaryClick() {
  if (FIsMinimized) {
    ShowHidden();
  } else {
    const std::string token = FTrayIcon.TakeActivationToken();
    if (!token.empty()) gtk_window_set_startup_id(Window(), token.c_str());
    gtk_window_present(Window());
  }
}

void TMainForm::ShowHidden() {
  GtkWindow* window = Window();
  FIsMinimized = false;
  // The window comes back where it was (a Wayland compositor places windows itself); its state
  // (normal, maximised) is kept by GTK. It comes to the front: the panel's activation token
  // lets a Wayland compositor and an X11 window manager give it the focus.
  if (OnX11()) gtk_window_move(window, FHiddenLeft, FHiddenTop);
  const std::string token = FTrayIcon.TakeActivationToken();
  if (!token.empty()) gtk_window_set_startup_id(window, token.c_str());
  gtk_window_present(window);
  TApplication::Diag("main-window-shown");
}

void TMainForm::HandleProtocolRequest(TInternetProtocol&, const std::string& request,
                                      std::unique_ptr<TServedContent>& content) {
  TResolvedRequest resolved = ResolveStreamedRequest(ExeHtmlSite->Store(), FAppRootDir, request);
  if (!resolved.ErrorMessage.empty()) ShowReadErrorLater(std::move(resolved.ErrorMessage));
  content = resolved.TakeContent();
}

void TMainForm::ShowReadErrorLater(std::string message) {
  FReadErrors.push_back(std::move(message));
  if (FReadErrorSource || FShowingReadErrors) return;  // shown after those before it
  FReadErrorSource = g_idle_add(
      +[](gpointer self) -> gboolean {
        auto* form = static_cast<TMainForm*>(self);
        form->FReadErrorSource = 0;
        TApplication::Guard([&] { form->ShowReadErrors(); });
        return G_SOURCE_REMOVE;
      },
      this);
}

void TMainForm::ShowReadErrors() {
  const std::weak_ptr<bool> alive = FAlive;
  FShowingReadErrors = true;
  while (!FReadErrors.empty()) {
    const std::string message = std::move(FReadErrors.front());
    FReadErrors.pop_front();
    TApplication::MessageBox(gtk_widget_get_visible(FWindow.Get()) ? Window() : nullptr, message);
    if (alive.expired()) return;  // the program ended while the box was open
  }
  FShowingReadErrors = false;
}

TFileActions& TMainForm::FileActions() {
  if (!FFileActions) {
    FFileActions = std::make_unique<TFileActions>(Window(), FAppRootDir, FExtractExts, FExecuteExts);
  }
  return *FFileActions;
}

bool TMainForm::HandleDownloableFiles(const std::string& url) {
  return FileActions().HandleDownloableFiles(url);
}

bool TMainForm::OpenFile(const std::string& filePath) { return FileActions().OpenFile(filePath); }

bool TMainForm::PlayWavSound(const std::string& wavPath, bool loop) {
  return FileActions().PlayWavSound(wavPath, loop);
}

bool TMainForm::StopWavSound() { return TSysUtils::StopCurrentSound(); }

}  // namespace tolvane
