/*
 * Shows a web view's document as drawn pages in a window with page, zoom and print controls.
 * Refresh starts a print job whose PDF bytes arrive in PrintDone; that opens them with poppler and
 * enters the Ready state, and from then on UpdateLayout sizes the canvas and Draw paints the
 * current page, both using Scale. The preview is owned by the web view as object data under
 * kDataKey, so clearing that key is what deletes it. Layout after an allocation and deletion after
 * Close wait for idle sources, whose ids are kept so that the destructor can remove them.
 */
#include "Shared/Ui/Print/PrintPreview.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Print/PdfPrintJob.h"
#include "Shared/Ui/Print/PopplerLibrary.h"
#include "Shared/Ui/Shell/SignalConnect.h"

namespace tolvane {

namespace {

constexpr char kDataKey[] = "tolvane-print-preview";
constexpr int kMargin = 16;  // pixels around the page

// The zoom choices: the two fitting ones first, then sizes where 100% is the paper's own size
// on this screen.
struct TZoom {
  const char* Label;
  int Percent;  // 0: fit
};
// The combo box is filled in this order, so its active row is an index into this table. StepZoom
// takes the first match from one end or the other, which is why the percentages must ascend.
constexpr TZoom kZooms[] = {
    {"Fit page", 0},
    {"Fit width", 0},
    {"50%", 50},
    {"75%", 75},
    {"100%", 100},
    {"125%", 125},
    {"150%", 150},
    {"200%", 200},
    {"300%", 300},
    {"400%", 400},
};
// Positions in kZooms, to be changed together with it. StepZoom starts at kFirstPercent so that
// the 0 of the fitting entries is not taken for a size.
constexpr int kFitPage = 0, kFitWidth = 1, kFirstPercent = 2;
constexpr int kZoomCount = static_cast<int>(std::size(kZooms));

std::string WindowTitle() {
  const std::string& app = TApplication::Title();
  return app.empty() ? std::string("Print preview") : "Print preview - " + app;
}

using TCairoSurfacePtr = std::unique_ptr<cairo_surface_t, TGBoxedDeleter<cairo_surface_t, cairo_surface_destroy>>;
using TCairoPtr = std::unique_ptr<cairo_t, TGBoxedDeleter<cairo_t, cairo_destroy>>;

}  // namespace

// The page drawn at one scale, reused while the window only repaints (scrolling, exposing).
struct TPrintPreview::TPageImage {
  TCairoSurfacePtr Surface;
  // -1 matches no page, so the next Draw renders afresh.
  int Page = -1;
  double Scale = 0;
  // Device pixels per window pixel. It is part of the key because a window moved to a screen with
  // another factor needs a new image at the same Scale.
  int ScaleFactor = 0;
};

// Besides finding the preview, this tells whether one still exists: Print compares the result with
// its own address after the dialog.
TPrintPreview* TPrintPreview::Of(WebKitWebView* view) {
  return view ? static_cast<TPrintPreview*>(g_object_get_data(G_OBJECT(view), kDataKey)) : nullptr;
}

// A view has at most one preview, and parent counts only when that preview is created; a window
// shown again keeps its first one.
void TPrintPreview::Show(WebKitWebView* view, GtkWindow* parent) {
  if (!view) return;
  TPrintPreview* preview = Of(view);
  if (preview) {
    // Shown again while closing: it stays.
    if (preview->FCloseSource) g_source_remove(std::exchange(preview->FCloseSource, 0u));
    // The document may have changed since: print it afresh into the same window.
    preview->Refresh();
  } else {
    preview = new TPrintPreview(view, parent);
    // From here the view owns the preview: replacing or clearing the data, or the end of the view,
    // runs this delete.
    g_object_set_data_full(
        G_OBJECT(view), kDataKey, preview,
        +[](gpointer p) { delete static_cast<TPrintPreview*>(p); });
    preview->Refresh();
  }
  gtk_widget_show(GTK_WIDGET(preview->Window()));
  gtk_window_present(preview->Window());
}

TPrintPreview::TPrintPreview(WebKitWebView* view, GtkWindow* parent)
    : FView(view), FImage(std::make_unique<TPageImage>()) {
  Build();
  if (parent) gtk_window_set_transient_for(Window(), parent);
  // The preview goes with its browser.
  g_signal_connect(FView, "destroy", G_CALLBACK(+[](GtkWidget* view, gpointer) {
                     // Deletes the preview while the view is still valid, which the destructor
                     // needs in order to disconnect from it.
                     g_object_set_data(G_OBJECT(view), kDataKey, nullptr);
                   }),
                   this);
}

// The job goes first, since its callback holds this, and so do the idle sources removed next. The
// window's handlers are disconnected before it is destroyed, so its last signals do not reach an
// object half taken down.
TPrintPreview::~TPrintPreview() {
  FJob.reset();
  if (FCloseSource) g_source_remove(FCloseSource);
  if (FLayoutSource) g_source_remove(FLayoutSource);
  g_signal_handlers_disconnect_by_data(FView, this);
  g_signal_handlers_disconnect_by_data(FWindow.Get(), this);
  // GTK keeps a reference of its own to a toplevel window, so dropping FWindow alone would not
  // remove it.
  gtk_widget_destroy(FWindow.Get());
}

void TPrintPreview::Build() {
  FWindow = TGObjectPtr<GtkWidget>::Ref(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* window = Window();
  gtk_window_set_title(window, WindowTitle().c_str());
  gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_style_context_add_class(gtk_widget_get_style_context(FWindow.Get()), "tolvane-preview");
  // A sheet of paper, upright, on most screens: the work area permitting.
  int width = 760, height = 900;
  // Without a primary monitor the size above stands. With a work area of 1366 x 728 the width
  // stays 760 (the limit is 1229) and the height becomes 728 * 9 / 10 = 655.
  if (GdkMonitor* monitor = gdk_display_get_primary_monitor(gdk_display_get_default())) {
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    width = std::min(width, area.width * 9 / 10);
    height = std::min(height, area.height * 9 / 10);
  }
  gtk_window_set_default_size(window, width, height);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);

  GtkWidget* bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), "tolvane-preview-toolbar");
  gtk_container_set_border_width(GTK_CONTAINER(bar), 6);
  gtk_box_pack_start(GTK_BOX(box), bar, FALSE, FALSE, 0);

  auto button = [&](const char* label, const char* icon, const char* tooltip) {
    GtkWidget* b = gtk_button_new_with_mnemonic(label);
    if (icon) {
      gtk_button_set_image(GTK_BUTTON(b), gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON));
      // Without this a desktop setting can hide the pictures, and the zoom buttons have no text to
      // show instead.
      gtk_button_set_always_show_image(GTK_BUTTON(b), TRUE);
    }
    if (tooltip) gtk_widget_set_tooltip_text(b, tooltip);
    return b;
  };
  FPrintButton = button("_Print...", "document-print-symbolic", "Print the document (Ctrl+P)");
  Connect<&TPrintPreview::Print>(FPrintButton, "clicked", this);
  gtk_box_pack_start(GTK_BOX(bar), FPrintButton, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), gtk_separator_new(GTK_ORIENTATION_VERTICAL), FALSE, FALSE, 0);

  FPrevious = button("Pre_vious", "go-previous-symbolic", "Previous page (Page Up)");
  Connect<&TPrintPreview::PreviousPage>(FPrevious, "clicked", this);
  FPageLabel = gtk_label_new("");
  // Room for "Page 10 of 120", so the buttons beside the label do not shift as the number grows a
  // digit.
  gtk_label_set_width_chars(GTK_LABEL(FPageLabel), 14);
  FNext = button("_Next", "go-next-symbolic", "Next page (Page Down)");
  Connect<&TPrintPreview::NextPage>(FNext, "clicked", this);
  gtk_button_set_image_position(GTK_BUTTON(FNext), GTK_POS_RIGHT);
  gtk_box_pack_start(GTK_BOX(bar), FPrevious, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), FPageLabel, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), FNext, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), gtk_separator_new(GTK_ORIENTATION_VERTICAL), FALSE, FALSE, 0);

  FZoomOut = button(nullptr, "zoom-out-symbolic", "Zoom out (Ctrl+minus)");
  Connect<&TPrintPreview::ZoomOut>(FZoomOut, "clicked", this);
  FZoom = gtk_combo_box_text_new();
  for (const TZoom& z : kZooms) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(FZoom), z.Label);
  gtk_widget_set_tooltip_text(FZoom, "Zoom");
  atk_object_set_name(gtk_widget_get_accessible(FZoom), "Zoom");
  FZoomIn = button(nullptr, "zoom-in-symbolic", "Zoom in (Ctrl+plus)");
  // Buttons that show only a picture are named for screen readers by what they do.
  atk_object_set_name(gtk_widget_get_accessible(FZoomOut), "Zoom out");
  atk_object_set_name(gtk_widget_get_accessible(FZoomIn), "Zoom in");
  Connect<&TPrintPreview::ZoomIn>(FZoomIn, "clicked", this);
  gtk_box_pack_start(GTK_BOX(bar), FZoomOut, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), FZoom, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(bar), FZoomIn, FALSE, FALSE, 0);

  GtkWidget* close = button("_Close", nullptr, "Close the preview (Escape)");
  Connect<&TPrintPreview::Close>(close, "clicked", this);
  gtk_box_pack_end(GTK_BOX(bar), close, FALSE, FALSE, 0);

  gtk_box_pack_start(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);

  // The pages, or a message while printing and when printing failed.
  FStack = gtk_stack_new();
  gtk_box_pack_start(GTK_BOX(box), FStack, TRUE, TRUE, 0);

  GtkWidget* wait = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_widget_set_valign(wait, GTK_ALIGN_CENTER);
  FSpinner = gtk_spinner_new();
  gtk_widget_set_size_request(FSpinner, 32, 32);
  FMessage = gtk_label_new("");
  gtk_label_set_line_wrap(GTK_LABEL(FMessage), TRUE);
  gtk_label_set_justify(GTK_LABEL(FMessage), GTK_JUSTIFY_CENTER);
  gtk_label_set_selectable(GTK_LABEL(FMessage), TRUE);
  gtk_box_pack_start(GTK_BOX(wait), FSpinner, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(wait), FMessage, FALSE, FALSE, 0);
  gtk_stack_add_named(GTK_STACK(FStack), wait, "message");

  FScroller = gtk_scrolled_window_new(nullptr, nullptr);
  FCanvas = gtk_drawing_area_new();
  gtk_style_context_add_class(gtk_widget_get_style_context(FCanvas), "tolvane-preview-pages");
  // A drawing area cannot scroll by itself, so GTK puts a GtkViewport between the two. Scale
  // measures that viewport as the visible area.
  gtk_container_add(GTK_CONTAINER(FScroller), FCanvas);
  atk_object_set_name(gtk_widget_get_accessible(FCanvas), "Pages");
  atk_object_set_description(gtk_widget_get_accessible(FCanvas), "The pages as they will be printed");
  gtk_stack_add_named(GTK_STACK(FStack), FScroller, "pages");

  Connect<&TPrintPreview::Draw>(FCanvas, "draw", this);
  // Fitting follows the size of the visible area: after the allocation, since a size asked for
  // while GTK allocates is lost (and the widget then ignores every later one).
  Connect<&TPrintPreview::PagesAllocated>(FScroller, "size-allocate", this);
  Connect<&TPrintPreview::ZoomChanged>(FZoom, "changed", this);
  Connect<&TPrintPreview::KeyPress>(FWindow.Get(), "key-press-event", this);
  // The close box closes the preview as Close does, and the window stays for the idle step.
  Connect<&TPrintPreview::CloseBox, TRUE>(FWindow.Get(), "delete-event", this);

  // Shows the contents but not the window: Show does that once Refresh has set the message.
  gtk_widget_show_all(box);
  // The "changed" handler is already connected, so this also sets FZoomIndex through SetZoom. No
  // document is there yet, so no layout is computed.
  gtk_combo_box_set_active(GTK_COMBO_BOX(FZoom), kFitPage);
}

// Many allocations can come before the main loop is idle, as when the window is dragged larger;
// they share one pending layout.
void TPrintPreview::PagesAllocated(GdkRectangle*) {
  if (FLayoutSource) return;
  FLayoutSource = g_idle_add(
      +[](gpointer self) -> gboolean {
        auto* preview = static_cast<TPrintPreview*>(self);
        // Cleared before the layout runs: a changed size request brings another allocation, which
        // must be able to queue the next round.
        preview->FLayoutSource = 0;
        TApplication::Guard([&] { preview->UpdateLayout(); });
        return G_SOURCE_REMOVE;
      },
      this);
}

// The combo box is the one way to change the zoom. The buttons, the keys and SelectZoom set its
// active row and arrive here, so the box and FZoomIndex agree.
void TPrintPreview::ZoomChanged() { SetZoom(gtk_combo_box_get_active(GTK_COMBO_BOX(FZoom))); }

bool TPrintPreview::CloseBox(GdkEvent*) {
  Close();
  // True stops GTK's default answer to the close box, which destroys the window.
  return true;
}

// Dropping the old job first ensures that its result cannot arrive after the new one's. FPage is
// kept, so the reader stays on the same page where the new document still has it.
void TPrintPreview::Refresh() {
  FJob.reset();
  FPageDrawn = false;
  SetState(TState::Printing, "Preparing the preview...");
  // The callback may hold this because the preview owns the job, and a destroyed job does not call
  // it.
  FJob = std::make_unique<TPdfPrintJob>(FView, FPageSetup.Get(), [this](TGBytesPtr pdf, const std::string& error) {
    PrintDone(std::move(pdf), error);
  });
  FTemporaryFile = FJob->FilePath();
}

// Every check comes before FDocument is replaced, and each failure ends in the Failed state with a
// message for the user.
void TPrintPreview::PrintDone(TGBytesPtr pdf, const std::string& error) {
  if (!pdf) {
    SetState(TState::Failed, "The preview cannot be shown.\n" + error);
    return;
  }
  std::string missing;
  const TPopplerLibrary* poppler = TPopplerLibrary::Get(&missing);
  if (!poppler) {
    SetState(TState::Failed, "The preview cannot be shown.\n" + missing);
    return;
  }
  GError* raw = nullptr;
  // poppler keeps its own reference to the bytes: the document lives in memory only.
  auto document = TGObjectPtr<PopplerDocument>::Adopt(poppler->DocumentNewFromBytes(pdf.get(), nullptr, &raw));
  const TGErrorPtr failure(raw);
  if (!document) {
    SetState(TState::Failed, std::string("The preview cannot be shown.\n") + (failure ? failure->message : ""));
    return;
  }
  // Also guards the clamp below, whose upper bound would otherwise be -1, under its lower one.
  if (poppler->DocumentPageCount(document.Get()) < 1) {
    SetState(TState::Failed, "The document has no pages to print.");
    return;
  }
  FDocument = std::move(document);
  // The image is keyed by page and scale but not by document; left in place, it could show the old
  // document's page.
  FImage->Surface.reset();
  FImage->Page = -1;
  // A reader on page 8 (FPage 7) of a document that now has 5 pages lands on the last one, FPage
  // 4.
  FPage = std::clamp(FPage, 0, PageCount() - 1);
  // The document must be stored by now, since the controls ask for its page count and scale, and
  // UpdateLayout does nothing in any state but Ready.
  SetState(TState::Ready);
  UpdateLayout();
  gtk_widget_queue_draw(FCanvas);
}

// The state is set first because UpdateControls reads it, and OnStateChanged runs last so that a
// listener sees the window already up to date. The message is used only outside Ready. Printing
// keeps the earlier document; Failed drops it.
void TPrintPreview::SetState(TState state, const std::string& message) {
  FState = state;
  if (state != TState::Ready) {
    gtk_label_set_text(GTK_LABEL(FMessage), message.c_str());
    gtk_widget_set_visible(FSpinner, state == TState::Printing);
    if (state == TState::Printing) gtk_spinner_start(GTK_SPINNER(FSpinner));
    else gtk_spinner_stop(GTK_SPINNER(FSpinner));
    // A failed print leaves nothing of an earlier document to show.
    if (state == TState::Failed) {
      FDocument.Reset();
      TApplication::Diag("print-preview-failed " + message);
    }
  }
  gtk_stack_set_visible_child_name(GTK_STACK(FStack), state == TState::Ready ? "pages" : "message");
  if (state == TState::Ready) gtk_spinner_stop(GTK_SPINNER(FSpinner));
  UpdateControls();
  if (OnStateChanged) OnStateChanged(*this);
}

// The library pointer needs no check: a document exists only after Get has succeeded, and Get
// keeps its first result.
int TPrintPreview::PageCount() const {
  return FDocument ? TPopplerLibrary::Get()->DocumentPageCount(FDocument.Get()) : 0;
}

std::string TPrintPreview::PageText() const {
  if (FState != TState::Ready) return std::string();
  return "Page " + std::to_string(FPage + 1) + " of " + std::to_string(PageCount());
}

// Outside Ready everything here is disabled and the counter is blank. On the last of 5 pages FPage
// + 1 is 5, not below 5, so Next is disabled.
void TPrintPreview::UpdateControls() {
  const bool ready = FState == TState::Ready;
  gtk_label_set_text(GTK_LABEL(FPageLabel), PageText().c_str());
  gtk_widget_set_sensitive(FPrevious, ready && FPage > 0);
  gtk_widget_set_sensitive(FNext, ready && FPage + 1 < PageCount());
  gtk_widget_set_sensitive(FZoom, ready);
  gtk_widget_set_sensitive(FZoomOut, ready && StepZoom(-1) >= 0);
  gtk_widget_set_sensitive(FZoomIn, ready && StepZoom(+1) >= 0);
}

// Takes any number and clamps it: Previous on the first page asks for -1, gets 0 and returns
// without redrawing.
void TPrintPreview::GoToPage(int page) {
  if (FState != TState::Ready) return;
  page = std::clamp(page, 0, PageCount() - 1);
  if (page == FPage) return;
  FPage = page;
  // A new page is read from its top.
  gtk_adjustment_set_value(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(FScroller)), 0);
  // Pages of one document can differ in size, so each page gets its own layout.
  UpdateLayout();
  // UpdateLayout returns early for a page without a usable size; the counter and buttons must
  // still follow FPage.
  UpdateControls();
}

// True only when both sizes are above zero, so callers can divide by them.
bool TPrintPreview::PageSize(double& width, double& height) const {
  if (!FDocument) return false;
  const auto page = TGObjectPtr<PopplerPage>::Adopt(TPopplerLibrary::Get()->DocumentPage(FDocument.Get(), FPage));
  if (!page) return false;
  TPopplerLibrary::Get()->PageSize(page.Get(), &width, &height);
  return width > 0 && height > 0;
}

// At 96 dpi one point is 96 / 72 = 1.333 pixels, so 150% gives 2.0. For a page of 595 x 842 points
// in a viewport of 800 x 900, the margins leave 768 x 868: Fit width gives 768 / 595 = 1.291, and
// Fit page the smaller of that and 868 / 842 = 1.031.
double TPrintPreview::Scale() const {
  double width = 0, height = 0;
  if (!PageSize(width, height)) return 1.0;
  const double dpi = gdk_screen_get_resolution(gtk_widget_get_screen(FCanvas));
  // GDK reports -1 when no resolution is set; 96 is used then.
  const double actualSize = (dpi > 0 ? dpi : 96.0) / 72.0;  // pixels per point at 100%
  const int percent = kZooms[FZoomIndex].Percent;
  if (percent > 0) return actualSize * percent / 100.0;
  // The visible area, without the scroll bars.
  GtkWidget* viewport = gtk_bin_get_child(GTK_BIN(FScroller));
  const double areaWidth = gtk_widget_get_allocated_width(viewport) - 2.0 * kMargin;
  const double areaHeight = gtk_widget_get_allocated_height(viewport) - 2.0 * kMargin;
  double scale = areaWidth / width;
  if (FZoomIndex == kFitPage) scale = std::min(scale, areaHeight / height);
  // A viewport narrower than its margins gives a negative scale, as 20 - 32 = -12 pixels would.
  // The floor keeps the image size positive.
  return std::max(scale, 0.05);
}

void TPrintPreview::UpdateLayout() {
  double width = 0, height = 0;
  if (FState != TState::Ready || !PageSize(width, height)) return;
  const double scale = Scale();
  // Rounded up so that no part of the page is cut: 595 points at 1.333 are 793.3 pixels, so 794,
  // and 826 with both margins.
  int w = static_cast<int>(std::ceil(width * scale)) + 2 * kMargin;
  int h = static_cast<int>(std::ceil(height * scale)) + 2 * kMargin;
  // A fitted page needs no scrolling in the fitted direction: the visible area decides it.
  if (kZooms[FZoomIndex].Percent == 0) w = -1;
  // -1 asks for no particular size. Fit width keeps its height request, so a page taller than the
  // window still scrolls.
  if (FZoomIndex == kFitPage) h = -1;
  int oldW = 0, oldH = 0;
  gtk_widget_get_size_request(FCanvas, &oldW, &oldH);
  // A new request leads to an allocation and through PagesAllocated back here; an unchanged one
  // starts no further round.
  if (oldW != w || oldH != h) gtk_widget_set_size_request(FCanvas, w, h);
  gtk_widget_queue_draw(FCanvas);
  UpdateControls();  // zooming in or out from a fitted size depends on the visible area
}

int TPrintPreview::StepZoom(int direction) const {
  // From the scale shown now (a fitted one included) to the next listed size that way.
  const double dpi = gdk_screen_get_resolution(gtk_widget_get_screen(FCanvas));
  // Undoes Scale's conversion with the same fallback resolution, so a listed 125% comes back as
  // 125. The Fit page scale of 1.031 at 96 dpi is 77.3%: zooming in picks 100%, zooming out 75%.
  const double percent = Scale() / ((dpi > 0 ? dpi : 96.0) / 72.0) * 100.0;
  if (direction > 0) {
    // The half percent absorbs rounding: a shown 100% computed as 99.99 would otherwise be offered
    // as its own next step.
    for (int i = kFirstPercent; i < kZoomCount; ++i)
      if (kZooms[i].Percent > percent + 0.5) return i;
  } else {
    for (int i = kZoomCount - 1; i >= kFirstPercent; --i)
      if (kZooms[i].Percent < percent - 0.5) return i;
  }
  // Already at or beyond the end of the list; UpdateControls disables the button on this result.
  return -1;
}

void TPrintPreview::ZoomIn() {
  const int next = StepZoom(+1);
  if (next >= 0) gtk_combo_box_set_active(GTK_COMBO_BOX(FZoom), next);
}

void TPrintPreview::ZoomOut() {
  const int next = StepZoom(-1);
  if (next >= 0) gtk_combo_box_set_active(GTK_COMBO_BOX(FZoom), next);
}

std::string TPrintPreview::Zoom() const { return kZooms[FZoomIndex].Label; }

// Matches the label exactly. It may be called before the document is ready: the choice is stored
// and applied by the layout in PrintDone.
bool TPrintPreview::SelectZoom(const std::string& zoom) {
  for (int i = 0; i < kZoomCount; ++i) {
    if (zoom == kZooms[i].Label) {
      gtk_combo_box_set_active(GTK_COMBO_BOX(FZoom), i);
      return true;
    }
  }
  return false;
}

// The combo box reports -1 when no row is active, which is refused here so that FZoomIndex stays a
// valid index.
void TPrintPreview::SetZoom(int index) {
  if (index < 0 || index >= kZoomCount) return;
  FZoomIndex = index;
  UpdateLayout();
  UpdateControls();
}

bool TPrintPreview::Draw(cairo_t* cr) {
  double width = 0, height = 0;
  if (FState != TState::Ready || !PageSize(width, height)) return false;
  const double scale = Scale();
  const int scaleFactor = gtk_widget_get_scale_factor(FCanvas);
  const int pageW = static_cast<int>(std::ceil(width * scale));
  const int pageH = static_cast<int>(std::ceil(height * scale));
  // Comparing the scales exactly is enough, since the same page, zoom and visible area compute the
  // same value again.
  if (!FImage->Surface || FImage->Page != FPage || FImage->Scale != scale || FImage->ScaleFactor != scaleFactor) {
    const auto page = TGObjectPtr<PopplerPage>::Adopt(TPopplerLibrary::Get()->DocumentPage(FDocument.Get(), FPage));
    // The image has device pixels: a page of 794 x 1123 at factor 2 needs 1588 x 2246.
    TCairoSurfacePtr surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, pageW * scaleFactor, pageH * scaleFactor));
    // Creation fails, for one, when the image would be too large. The stored image and its key
    // stay untouched, so the next draw tries again.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
    // Lets the drawing below, and the painting onto the canvas later, count in window pixels.
    cairo_surface_set_device_scale(surface.get(), scaleFactor, scaleFactor);
    const TCairoPtr paper(cairo_create(surface.get()));
    // A PDF page usually leaves its background unpainted, so the white of the paper is laid down
    // first.
    cairo_set_source_rgb(paper.get(), 1, 1, 1);
    cairo_paint(paper.get());
    // poppler draws in points; this turns them into pixels.
    cairo_scale(paper.get(), scale, scale);
    TPopplerLibrary::Get()->PageRender(page.Get(), paper.get());
    FImage->Surface = std::move(surface);
    FImage->Page = FPage;
    FImage->Scale = scale;
    FImage->ScaleFactor = scaleFactor;
  }
  const int areaW = gtk_widget_get_allocated_width(FCanvas);
  const int areaH = gtk_widget_get_allocated_height(FCanvas);
  // Centred when there is room, else at the margin: a 794 pixel page starts at (1000 - 794) / 2 =
  // 103 in a canvas of 1000, and at 16 in one of 826. Integer division keeps the image on whole
  // pixels, where it stays sharp.
  const double x = std::max(kMargin, (areaW - pageW) / 2);
  const double y = std::max(kMargin, (areaH - pageH) / 2);
  // The sheet: a soft shadow, the page, a thin edge.
  cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
  cairo_rectangle(cr, x + 3, y + 3, pageW, pageH);
  cairo_fill(cr);
  cairo_set_source_surface(cr, FImage->Surface.get(), x, y);
  cairo_paint(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
  cairo_set_line_width(cr, 1);
  // A line one pixel wide is centred on its path, so the half pixel offsets make it fill exactly
  // the pixels just outside the page.
  cairo_rectangle(cr, x - 0.5, y - 0.5, pageW + 1, pageH + 1);
  cairo_stroke(cr);
  FDrawnPage = {static_cast<int>(x), static_cast<int>(y), pageW, pageH};
  if (!FPageDrawn) {
    // Set before the callback, so the first drawing after each Refresh is reported once.
    FPageDrawn = true;
    if (OnStateChanged) OnStateChanged(*this);
  }
  return true;
}

// True keeps the key from the focused widget, so Page Down turns the page even when the focus is
// elsewhere in the window; false lets GTK handle it as usual.
bool TPrintPreview::KeyPress(const GdkEventKey& key) {
  // The mask drops Caps Lock and Num Lock, which would otherwise make every shortcut fail while
  // they are on.
  const auto mods = static_cast<GdkModifierType>(key.state & gtk_accelerator_get_default_mod_mask());
  if (mods == 0) {
    switch (key.keyval) {
      case GDK_KEY_Escape: Close(); return true;
      case GDK_KEY_Page_Down:
      case GDK_KEY_KP_Page_Down: NextPage(); return true;
      case GDK_KEY_Page_Up:
      case GDK_KEY_KP_Page_Up: PreviousPage(); return true;
      case GDK_KEY_Home:
      case GDK_KEY_KP_Home: GoToPage(0); return true;
      case GDK_KEY_End:
      case GDK_KEY_KP_End: GoToPage(PageCount() - 1); return true;
      default: return false;
    }
  }
  // Shift is accepted because many keyboards need it to type plus.
  if (mods == GDK_CONTROL_MASK || mods == (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) {
    // With Shift or Caps Lock the letter arrives as P; lowering it lets one case serve both.
    switch (gdk_keyval_to_lower(key.keyval)) {
      case GDK_KEY_p: Print(); return true;
      case GDK_KEY_plus:
      case GDK_KEY_equal:
      case GDK_KEY_KP_Add: ZoomIn(); return true;
      case GDK_KEY_minus:
      case GDK_KEY_KP_Subtract: ZoomOut(); return true;
      case GDK_KEY_0:
      case GDK_KEY_KP_0:
        gtk_combo_box_set_active(GTK_COMBO_BOX(FZoom), kFitPage);
        return true;
      default: return false;
    }
  }
  return false;
}

// Prints the browser's document itself, not the PDF shown here, starting from the settings and
// paper last chosen.
void TPrintPreview::Print() {
  // The dialog runs a loop of its own, in which the browser (and with it this preview) may be
  // destroyed: hold the browser, and look the preview up again afterwards.
  const auto view = TGObjectPtr<WebKitWebView>::Ref(FView);
  const auto print = TGObjectPtr<WebKitPrintOperation>::Adopt(webkit_print_operation_new(FView));
  if (FPrintSettings) webkit_print_operation_set_print_settings(print.Get(), FPrintSettings.Get());
  if (FPageSetup) webkit_print_operation_set_page_setup(print.Get(), FPageSetup.Get());
  const WebKitPrintOperationResponse response = webkit_print_operation_run_dialog(print.Get(), Window());
  // The first test must stay first and use only the local view: this may already be deleted, and
  // no member may be read before it passes. Any answer but Print leaves the stored choices as they
  // were.
  if (Of(view.Get()) != this || response != WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) return;
  if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(print.Get()))
    FPrintSettings = TGObjectPtr<GtkPrintSettings>::Adopt(gtk_print_settings_copy(settings));
  GtkPageSetup* setup = webkit_print_operation_get_page_setup(print.Get());
  if (!setup) return;
  // Paper or orientation chosen in the dialog: the preview shows the pages as they now print.
  const auto before = FPageSetup ? FPageSetup : TGObjectPtr<GtkPageSetup>::Adopt(gtk_page_setup_new());
  // With no paper stored yet, the comparison is with GTK's default setup, so printing on that
  // paper does not prepare the preview again.
  const bool samePaper =
      gtk_paper_size_is_equal(gtk_page_setup_get_paper_size(before.Get()), gtk_page_setup_get_paper_size(setup)) &&
      gtk_page_setup_get_orientation(before.Get()) == gtk_page_setup_get_orientation(setup);
  // Stored before Refresh, which hands it to the new job. The operation only lends its setup, so a
  // copy is kept.
  FPageSetup = TGObjectPtr<GtkPageSetup>::Adopt(gtk_page_setup_copy(setup));
  if (!samePaper) Refresh();
}

void TPrintPreview::Close() {
  gtk_widget_hide(FWindow.Get());
  // No result can now arrive for a hidden window.
  FJob.reset();
  // Freed from the main loop: Close runs inside the window's own events.
  if (!FCloseSource) {
    FCloseSource = g_idle_add(
        +[](gpointer self) -> gboolean {
          auto* preview = static_cast<TPrintPreview*>(self);
          // Zeroed first because the destructor, run by the next line, would otherwise remove the
          // source that is now running.
          preview->FCloseSource = 0;
          g_object_set_data(G_OBJECT(preview->FView), kDataKey, nullptr);  // deletes the preview
          // The preview no longer exists here, so nothing of it may be used after the line above.
          return G_SOURCE_REMOVE;
        },
        this);
  }
}

}  // namespace tolvane
