// The pop-ups: opened for a page's request of a new window (one that no click asked for only
// when its creator is the publication), kept by the application, hidden when closed, the
// oldest hidden ones destroyed beyond the limit.
#include "Shared/Ui/Browser/BrowserForm.h"

#include <algorithm>

#include "Shared/Core/TvpAddress.h"
#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Shell/GlobalMainForm.h"
#include "Shared/Ui/Shell/SignalConnect.h"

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
  const bool clicked = webkit_navigation_action_is_user_gesture(action);
  if (ShowsForeignDocument() && !clicked) return nullptr;
  TBrowserForm& popup = OpenPopup(WebBrowser);
  // Until its own document commits, the pop-up speaks for its opener's.
  popup.FDocumentUri = FDocumentUri;
  popup.FOpenerHoldsForeignFrame = MayHoldForeignFrame();
  Connect<&TBrowserForm::WebBrowserReadyToShow>(popup.WebBrowser, "ready-to-show", &popup);
  // The engine does not say which frame asked: a frame of another origin inside a publication
  // page may be the one. The pop-up's first document names its creator.
  if (!clicked) {
    popup.FCreatorPending = true;
    popup.CheckCreator();
  }
  return GTK_WIDGET(popup.WebBrowser);
}

void TBrowserForm::WebBrowserReadyToShow() {
  if (FCreatorPending) {
    FShowWhenKnown = true;
    return;
  }
  if (!FDiscarded) gtk_widget_show(FForm.Get());
}

void TBrowserForm::CheckCreator() {
  // The first document of a window that script opened is the empty page the engine makes for
  // it, and it carries the origin of the document that asked for the window (an opaque one
  // when the window has no opener: links to _blank, "noopener"). It stays until the held
  // navigation goes on. Read in a world of its own, which no page script can reach.
  FCreatorCheck = TGObjectPtr<GCancellable>::Adopt(g_cancellable_new());
  webkit_web_view_evaluate_javascript(
      WebBrowser, "self.origin", -1, "tolvane-creator", nullptr, FCreatorCheck.Get(),
      +[](GObject* view, GAsyncResult* result, gpointer self) {
        GError* raw = nullptr;
        const auto value = TGObjectPtr<JSCValue>::Adopt(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &raw));
        const TGErrorPtr error(raw);
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the pop-up went
        TApplication::Guard([&] {
          const TGCharPtr origin(value && jsc_value_is_string(value.Get()) ? jsc_value_to_string(value.Get()) : nullptr);
          static_cast<TBrowserForm*>(self)->CreatorKnown(origin ? origin.get() : "");
        });
      },
      this);
}

void TBrowserForm::CreatorKnown(const std::string& origin) {
  FCreatorPending = false;
  // The publication's documents may open windows unasked. A window with no opener came from a
  // link or a form; it counts as the publication's only on a page where no frame of another
  // origin has run script.
  const bool publication = IsTvpAddress(origin);
  const bool vouched = publication || (origin == "null" && !FOpenerHoldsForeignFrame);
  std::vector<TGObjectPtr<WebKitPolicyDecision>> held = std::move(FHeldDecisions);
  if (!vouched) {
    TApplication::Diag("popup-refused " + origin);
    for (const auto& decision : held) webkit_policy_decision_ignore(decision.Get());
    DiscardPopup(this);
    return;
  }
  for (const auto& decision : held) {
    if (!WebBrowserDecidePolicy(decision.Get(), WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION))
      webkit_policy_decision_use(decision.Get());
  }
  if (FShowWhenKnown) gtk_widget_show(FForm.Get());
}

void TBrowserForm::DiscardPopup(TBrowserForm* popup) {
  popup->FDiscarded = true;
  // Destroyed from the main loop, never inside one of its own events (nor while a dialog's loop
  // may run inside one); gone already if the program freed its pop-ups first.
  g_timeout_add(
      100, +[](gpointer data) -> gboolean {
        if (TApplication::InModal()) return G_SOURCE_CONTINUE;
        auto& popups = PopupList();
        const auto it = std::find_if(popups.begin(), popups.end(), [&](const auto& p) {
          return p.get() == data && p->FDiscarded;
        });
        if (it == popups.end()) return G_SOURCE_REMOVE;
        std::unique_ptr<TBrowserForm> gone = std::move(*it);
        popups.erase(it);
        gone.reset();
        return G_SOURCE_REMOVE;
      },
      popup);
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
