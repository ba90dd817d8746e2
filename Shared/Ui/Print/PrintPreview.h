// The print preview of a browser window's document: the pages as they will print.
//
// The engine has no preview of its own: the document is printed to PDF in memory
// (TPdfPrintJob) and its pages are drawn with poppler, one at a time, with the page count,
// previous / next, zoom, Print (the system print dialog) and Close. The window is non-modal and
// belongs to its browser: one per browser (a second call brings it to the front with the
// document printed afresh), and it goes when the browser is destroyed. Nothing of the document
// stays on disk: the temporary PDF is deleted as soon as it has been read.
#pragma once

#include <gtk/gtk.h>
#include <poppler.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {

class TPdfPrintJob;

class TPrintPreview {
public:
  // Opens a print preview of view's current document (over parent). Never blocks the caller.
  static void Show(WebKitWebView* view, GtkWindow* parent);
  // The open preview of view, or null.
  static TPrintPreview* Of(WebKitWebView* view);

  ~TPrintPreview();
  TPrintPreview(const TPrintPreview&) = delete;
  TPrintPreview& operator=(const TPrintPreview&) = delete;

  enum class TState { Printing,
                      Ready,
                      Failed };
  TState State() const { return FState; }
  GtkWindow* Window() const { return GTK_WINDOW(FWindow.Get()); }
  int PageCount() const;
  int CurrentPage() const { return FPage; }  // from 0
  // The page counter as shown ("Page 1 of 20").
  std::string PageText() const;
  // The temporary PDF of the print under way (kept for checks that it is gone), or empty.
  const std::string& TemporaryFile() const { return FTemporaryFile; }
  // The zoom as shown ("Fit page", "Fit width", "100%", ...), and choosing one by that text.
  std::string Zoom() const;
  bool SelectZoom(const std::string& zoom);
  // Where the page was last drawn, in the page area's pixels.
  const GdkRectangle& DrawnPage() const { return FDrawnPage; }
  // A page has been drawn in the window since the document arrived.
  bool PageDrawn() const { return FPageDrawn; }

  void GoToPage(int page);
  void NextPage() { GoToPage(FPage + 1); }
  void PreviousPage() { GoToPage(FPage - 1); }
  // To the next listed size up or down from the scale shown now.
  void ZoomIn();
  void ZoomOut();
  // Opens the system print dialog for the browser's document (a modal loop of its own).
  void Print();
  // Closes the window: the preview and its document go.
  void Close();

  // Runs when the state changes and when the first page has been drawn (tests and
  // measurements wait on it).
  std::function<void(TPrintPreview&)> OnStateChanged;

private:
  struct TPageImage;
  TPrintPreview(WebKitWebView* view, GtkWindow* parent);
  void Build();
  void Refresh();
  void PrintDone(TGBytesPtr pdf, const std::string& error);
  void SetState(TState state, const std::string& message = std::string());
  void UpdateControls();
  void UpdateLayout();
  void SetZoom(int index);
  int StepZoom(int direction) const;                   // index in the zoom list, or -1
  bool PageSize(double& width, double& height) const;  // the current page, in points
  double Scale() const;                                // pixels per point
  bool Draw(cairo_t* cr);
  bool KeyPress(const GdkEventKey& key);
  void PagesAllocated(GdkRectangle* area);
  void ZoomChanged();
  bool CloseBox(GdkEvent* event);  // the window's close box: closes the preview

  WebKitWebView* FView;  // not owned: the preview lives and dies with its browser
  TGObjectPtr<GtkWidget> FWindow;
  GtkWidget* FStack = nullptr;  // the widgets below belong to FWindow
  GtkWidget* FSpinner = nullptr;
  GtkWidget* FMessage = nullptr;
  GtkWidget* FScroller = nullptr;
  GtkWidget* FCanvas = nullptr;
  GtkWidget* FPageLabel = nullptr;
  GtkWidget* FPrevious = nullptr;
  GtkWidget* FNext = nullptr;
  GtkWidget* FZoom = nullptr;
  GtkWidget* FZoomIn = nullptr;
  GtkWidget* FZoomOut = nullptr;
  GtkWidget* FPrintButton = nullptr;

  TState FState = TState::Printing;
  std::unique_ptr<TPdfPrintJob> FJob;  // the last print, under way or done
  std::string FTemporaryFile;
  TGObjectPtr<GtkPageSetup> FPageSetup;          // the paper of the preview and of Print
  TGObjectPtr<GtkPrintSettings> FPrintSettings;  // what the user last chose in the print dialog
  TGObjectPtr<PopplerDocument> FDocument;
  int FPage = 0;
  int FZoomIndex = 0;
  bool FPageDrawn = false;
  GdkRectangle FDrawnPage{};
  std::unique_ptr<TPageImage> FImage;
  guint FCloseSource = 0;
  guint FLayoutSource = 0;
};

}  // namespace tolvane
