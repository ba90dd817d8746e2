// The pop-ups: opened for a page's request of a new window, kept by the application, hidden
// when closed, the oldest hidden ones destroyed beyond the limit.
#include "Shared/Ui/Browser/BrowserForm.h"

#include <algorithm>

#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Shell/GlobalMainForm.h"

namespace tolvane {

namespace {

std::vector<std::unique_ptr<TBrowserForm>>& PopupList() {
  static std::vector<std::unique_ptr<TBrowserForm>> popups;
  return popups;
}

}  // namespace

GtkWidget* TBrowserForm::WebBrowserNewWindow(WebKitNavigationAction* action) {
  // A foreign page opens no window unless the reader clicked for it (the publication's pages
  // may open theirs from script).
  if (ShowsForeignDocument() && !webkit_navigation_action_is_user_gesture(action)) return nullptr;
  TBrowserForm& popup = OpenPopup(WebBrowser);
  // Until its own document commits, the pop-up speaks for its opener's.
  popup.FDocumentUri = FDocumentUri;
  g_signal_connect(popup.WebBrowser, "ready-to-show", G_CALLBACK(+[](WebKitWebView*, gpointer form) {
                     gtk_widget_show(GTK_WIDGET(static_cast<TBrowserForm*>(form)->Form()));
                   }),
                   &popup);
  return GTK_WIDGET(popup.WebBrowser);
}

TBrowserForm& TBrowserForm::OpenPopup(WebKitWebView* relatedView) {
  PopupList().push_back(std::make_unique<TBrowserForm>(nullptr, relatedView));
  TBrowserForm& popup = *PopupList().back();
  popup.PlacePopup();
  return popup;
}

void TBrowserForm::PlacePopup() {
  // Every pop-up opens at the main window's place plus 15, 15 with its size, whoever opened it.
  if (!GlobalMainForm || !GlobalMainForm->Window()) return;
  gtk_window_move(Form(), GlobalMainForm->Left() + 15, GlobalMainForm->Top() + 15);
  gtk_window_set_default_size(Form(), std::max(1, GlobalMainForm->Width()),
                              std::max(1, GlobalMainForm->Height()));
}

const std::vector<std::unique_ptr<TBrowserForm>>& TBrowserForm::Popups() { return PopupList(); }

void TBrowserForm::FreePopups() {
  // Moved out first: destroying one pop-up must not touch the list while it is cleared.
  auto popups = std::move(PopupList());
  popups.clear();
}

void TBrowserForm::FormClose() {
  if (!FForm) return;
  static std::uint64_t hideCount = 0;
  gtk_widget_hide(FForm.Get());
  FHiddenOrder = ++hideCount;
  // Destroyed from the main loop, never inside an event of the pop-up being closed.
  g_idle_add(
      +[](gpointer) -> gboolean {
        TApplication::Guard([] { TrimHiddenPopups(); });
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void TBrowserForm::TrimHiddenPopups() {
  // A dialog's loop may be running inside an event of one of them: try again after it.
  if (TApplication::InModal()) {
    g_timeout_add(
        200, +[](gpointer) -> gboolean {
          TApplication::Guard([] { TrimHiddenPopups(); });
          return G_SOURCE_REMOVE;
        },
        nullptr);
    return;
  }
  auto& popups = PopupList();
  for (;;) {
    std::vector<TBrowserForm*> hidden;
    for (const auto& p : popups) {
      if (!p->IsShown() && p->FHiddenOrder != 0) hidden.push_back(p.get());
    }
    if (hidden.size() <= kHiddenPopupLimit) return;
    TBrowserForm* oldest = *std::min_element(hidden.begin(), hidden.end(), [](auto* a, auto* b) {
      return a->FHiddenOrder < b->FHiddenOrder;
    });
    // Taken out of the list first: destroying it must not meet a half-changed list.
    auto it = std::find_if(popups.begin(), popups.end(), [&](const auto& p) { return p.get() == oldest; });
    std::unique_ptr<TBrowserForm> gone = std::move(*it);
    popups.erase(it);
    TApplication::Diag("popup-destroyed");
    gone.reset();
  }
}

}  // namespace tolvane
