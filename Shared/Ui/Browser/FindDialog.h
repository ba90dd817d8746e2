// The find dialog of a browser window: non-modal, one per browser, searching that browser's page.
//
// A text field (the page is searched as the text is typed), Next and Previous (Enter and
// Shift+Enter), Match case, Wrap around, and a status line with the number of matches or
// "Not found" (never a message box). Matches are highlighted in the page by the engine's find
// controller. Escape or the close box hides the dialog and clears the highlighting; showing it
// again keeps the text. The dialog belongs to its browser: it goes when the browser is
// destroyed, and it closes when the browser's window is hidden.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <string>

#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {

class TFindDialog {
public:
  // Opens the find dialog of view (over parent), or brings the open one to the front.
  static void Show(WebKitWebView* view, GtkWindow* parent);
  // The dialog of view (shown or hidden), or null when it has none.
  static TFindDialog* Of(WebKitWebView* view);

  ~TFindDialog();
  TFindDialog(const TFindDialog&) = delete;
  TFindDialog& operator=(const TFindDialog&) = delete;

  GtkWindow* Window() const { return GTK_WINDOW(FWindow.Get()); }
  GtkEntry* Entry() const { return GTK_ENTRY(FEntry); }
  GtkToggleButton* MatchCase() const { return GTK_TOGGLE_BUTTON(FMatchCase); }
  GtkToggleButton* WrapAround() const { return GTK_TOGGLE_BUTTON(FWrapAround); }
  // The status line as shown: "", "1 match", "12 matches", "Not found", ...
  std::string Status() const;
  // Matches of the text in the page as last counted; -1 before any count (or while the text is
  // empty).
  int MatchCount() const { return FMatchCount; }
  // No answer of the engine is outstanding.
  bool Idle() const { return FPending.empty(); }

  // As the buttons: to the next or previous match (a new text or option searches afresh).
  void FindNext();
  void FindPrevious();
  // Hides the dialog and clears the highlighting in the page.
  void Close();

  // The host's search of every page: set, the dialog has a button that opens it (for the
  // dialog's browser and window) and closes the dialog.
  static inline std::function<void(WebKitWebView*, GtkWindow*)> OnSearch;
  GtkButton* SearchButton() const { return FSearchButton ? GTK_BUTTON(FSearchButton) : nullptr; }

  // Most matches counted; more are shown as "More than 1000 matches".
  static constexpr guint kMaxMatches = 1000;

private:
  TFindDialog(WebKitWebView* view, GtkWindow* parent);
  void Build();
  void SetParent(GtkWindow* parent);
  void Search(bool backwards);
  void TextChanged();
  void OptionToggled();
  void Found(guint count);
  void NotFound();
  void ShowStatus(const std::string& text, bool error);
  guint32 Options() const;
  bool KeyPress(const GdkEventKey& key);
  void LoadChanged(WebKitLoadEvent event);
  bool CloseBox(GdkEvent* event);  // the window's close box: hides it

  WebKitWebView* FView;  // not owned: the dialog lives and dies with its browser
  TGObjectPtr<WebKitFindController> FController;
  TGObjectPtr<GtkWidget> FWindow;
  TGObjectPtr<GtkWindow> FParent;
  GtkWidget* FEntry = nullptr;  // the widgets below belong to FWindow
  GtkWidget* FMatchCase = nullptr;
  GtkWidget* FWrapAround = nullptr;
  GtkWidget* FStatus = nullptr;
  GtkWidget* FSearchButton = nullptr;

  // The search the engine knows: text and options of the last fresh search.
  std::string FSearchedText;
  guint32 FSearchedOptions = 0;
  int FMatchCount = -1;
  // What each outstanding engine answer belongs to, oldest first: a fresh search (its answer
  // carries the count), or a step to the next or previous match.
  enum class TAsk { Fresh,
                    Next,
                    Previous };
  std::deque<TAsk> FPending;
};

}  // namespace tolvane
