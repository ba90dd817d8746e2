// The reader's search window: the whole publication searched as the reader types. An entry,
// a status line and a list of the pages found (title, and a snippet with the words marked);
// Down and Up move in the list, Enter or a double-click opens the page in the browser that
// asked and highlights the words there with the engine's find controller, Escape closes.
// One window per browser, like the find dialog: it goes when its browser is destroyed.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "Runtime/Core/SearchIndex.h"
#include "Runtime/Ui/PublicationSearch.h"
#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {

class TSearchWindow {
public:
  // Opens the search window of view (over parent), or brings the open one to the front.
  static void Show(WebKitWebView* view, GtkWindow* parent, std::shared_ptr<TPublicationSearch> search);
  static TSearchWindow* Of(WebKitWebView* view);

  ~TSearchWindow();
  TSearchWindow(const TSearchWindow&) = delete;
  TSearchWindow& operator=(const TSearchWindow&) = delete;

  GtkWindow* Window() const { return GTK_WINDOW(FWindow.Get()); }
  GtkEntry* Entry() const { return GTK_ENTRY(FEntry); }
  std::string Status() const;
  // Archive names of the pages listed, in order, and the selected one's position (-1: none).
  std::vector<std::string> Listed() const;
  int Selected() const;
  // Every listed page has its snippet.
  bool SnippetsDone() const { return FSnippetSource == 0; }
  // Opens the selected page (Enter).
  void OpenSelected();
  void Close();

  // Most pages listed for one text.
  static constexpr int kMaxResults = 50;

private:
  TSearchWindow(WebKitWebView* view, GtkWindow* parent, std::shared_ptr<TPublicationSearch> search);
  void Build();
  void SetParent(GtkWindow* parent);
  void TextChanged();
  void Refresh();
  void StateChanged();
  bool NextSnippet();
  void Move(int by);
  void RowActivated(GtkListBoxRow* row);
  void Open(int position);
  void LoadChanged(WebKitLoadEvent event);
  bool KeyPress(const GdkEventKey& key);
  bool CloseBox(GdkEvent* event);
  void StopSnippets();

  WebKitWebView* FView;  // not owned: the window lives and dies with its browser
  std::shared_ptr<TPublicationSearch> FSearch;
  TGObjectPtr<GtkWidget> FWindow;
  TGObjectPtr<GtkWindow> FParent;
  GtkWidget* FEntry = nullptr;  // the widgets below belong to FWindow
  GtkWidget* FStatus = nullptr;
  GtkWidget* FList = nullptr;
  TSearchResults FResults;
  std::vector<GtkWidget*> FSnippetLabels;  // of the listed rows, in order
  std::size_t FNextSnippet = 0;
  guint FSnippetSource = 0;
  // The words to highlight once the page opened from the list has loaded.
  std::string FHighlight;
};

}  // namespace tolvane
