/*
 * Offers style selection and listing on top of TStyleManager, and paints a small sample window in
 * a style that need not be active. DrawThemePreview loads the sheet, picks a size and draws into
 * an image surface that it hands to the GtkImage. DrawSampleWindow does the painting with style
 * contexts for imaginary widgets from NodeContext: first the caption bar's height from its text,
 * then faces and frame, then buttons from the right, and last the caption in the room left over.
 */
#include "Shared/Ui/Styles/StylesUtils.h"

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <stdexcept>

#include "Shared/Ui/Shell/GObjectPtr.h"
#include "Shared/Ui/Styles/StyleManager.h"

namespace tolvane {
namespace {

struct TNode {
  GType Type;
  const char* Name;
  // Borrows the array made by the braces it was initialised with, so a TNode must not leave the
  // scope where it is written.
  std::initializer_list<const char*> Classes;
};

struct TSurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct TCairoDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct TFontDeleter {
  void operator()(PangoFontDescription* f) const { pango_font_description_free(f); }
};

// A style context for a node of a window that does not exist, drawn by the given sheet above
// every other (the active style's and the desktop's rules only fill in what it leaves open).
TGObjectPtr<GtkStyleContext> NodeContext(GtkCssProvider* style, std::initializer_list<TNode> nodes) {
  GtkWidgetPath* path = gtk_widget_path_new();
  // Nodes run from the window inwards. Each append makes the new node the last one, which index -1
  // then addresses, so selectors such as "headerbar button" can match.
  for (const TNode& node : nodes) {
    gtk_widget_path_append_type(path, node.Type);
    gtk_widget_path_iter_set_object_name(path, -1, node.Name);
    for (const char* cls : node.Classes) gtk_widget_path_iter_add_class(path, -1, cls);
  }
  auto context = TGObjectPtr<GtkStyleContext>::Adopt(gtk_style_context_new());
  gtk_style_context_set_path(context.Get(), path);
  // The context keeps the path for itself; this drops the local reference.
  gtk_widget_path_unref(path);
  gtk_style_context_add_provider(context.Get(), GTK_STYLE_PROVIDER(style), GTK_STYLE_PROVIDER_PRIORITY_USER + 1);
  return context;
}

// The glyph of a caption button, in the button's text colour.
void DrawGlyph(cairo_t* cr, GtkStyleContext* button, const char* kind, double x, double y, double w, double h) {
  GdkRGBA colour;
  gtk_style_context_get_color(button, gtk_style_context_get_state(button), &colour);
  gdk_cairo_set_source_rgba(cr, &colour);
  // The glyph takes 36 % of the button's shorter side, at least 4 pixels. A button 28 wide and 22
  // high gives 7.92 and a line width of 1.32.
  const double s = std::max(4.0, std::min(w, h) * 0.36);
  const double cx = x + w / 2, cy = y + h / 2;
  cairo_set_line_width(cr, std::max(1.0, s / 6));
  const std::string_view k = kind;
  if (k == "close") {
    cairo_move_to(cr, cx - s / 2, cy - s / 2);
    cairo_line_to(cr, cx + s / 2, cy + s / 2);
    cairo_move_to(cr, cx + s / 2, cy - s / 2);
    cairo_line_to(cr, cx - s / 2, cy + s / 2);
  } else if (k == "maximize") {
    cairo_rectangle(cr, cx - s / 2, cy - s / 2, s, s);
  } else {
    // Any kind other than the two above gets the minimise bar, at the lower edge of the glyph's
    // square.
    cairo_move_to(cr, cx - s / 2, cy + s / 2);
    cairo_line_to(cr, cx + s / 2, cy + s / 2);
  }
  cairo_stroke(cr);
}

void DrawSampleWindow(cairo_t* cr, GtkCssProvider* style, const std::string& caption, int width, int height) {
  const TNode window{GTK_TYPE_WINDOW, "window", {"background", "csd"}};
  const TNode bar{GTK_TYPE_HEADER_BAR, "headerbar", {"titlebar", "default-decoration"}};
  auto windowContext = NodeContext(style, {window});
  auto barContext = NodeContext(style, {window, bar});
  auto titleContext = NodeContext(style, {window, bar, {GTK_TYPE_LABEL, "label", {"title"}}});

  // The caption text decides the height of the caption bar.
  std::unique_ptr<PangoFontDescription, TFontDeleter> font;
  {
    PangoFontDescription* raw = nullptr;
    // The font property comes back as a newly allocated description that the caller must free,
    // hence the unique_ptr.
    gtk_style_context_get(titleContext.Get(), GTK_STATE_FLAG_NORMAL, GTK_STYLE_PROPERTY_FONT, &raw, nullptr);
    font.reset(raw);
  }
  TGObjectPtr<PangoLayout> layout = TGObjectPtr<PangoLayout>::Adopt(pango_cairo_create_layout(cr));
  if (font) pango_layout_set_font_description(layout.Get(), font.get());
  pango_layout_set_text(layout.Get(), caption.c_str(), -1);
  pango_layout_set_single_paragraph_mode(layout.Get(), TRUE);
  // Has no effect until a width is set further down, so this first measurement gives the full,
  // unshortened text.
  pango_layout_set_ellipsize(layout.Get(), PANGO_ELLIPSIZE_END);
  int textWidth = 0, textHeight = 0;
  pango_layout_get_pixel_size(layout.Get(), &textWidth, &textHeight);

  const double frame = 4;
  // Text 16 high gives a bar of 30; text 8 high gives 22, raised to 24; an image only 20 high
  // limits the bar to 20.
  const double barHeight = std::min<double>(height, std::max(24, textHeight + 14));

  // The window: its face below the caption bar, the caption bar (rounded as the style rounds
  // it; the corners stay transparent), a frame of the caption's colour around the face.
  gtk_render_background(windowContext.Get(), cr, 0, barHeight, width, height - barHeight);
  gtk_render_background(barContext.Get(), cr, 0, 0, width, barHeight);
  gtk_render_frame(barContext.Get(), cr, 0, 0, width, barHeight);
  cairo_set_line_width(cr, 1);
  GdkRGBA colour;
  if (gtk_style_context_lookup_color(windowContext.Get(), "tv_title", &colour)) {
    gdk_cairo_set_source_rgba(cr, &colour);
    cairo_rectangle(cr, 0, barHeight, frame, height - barHeight);
    cairo_rectangle(cr, width - frame, barHeight, frame, height - barHeight);
    cairo_rectangle(cr, 0, height - frame, width, frame);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, colour.red * 0.7, colour.green * 0.7, colour.blue * 0.7);
    // Half-pixel coordinates centre a line of width 1 on a pixel row or column; whole ones would
    // smear it over two.
    cairo_move_to(cr, 0.5, barHeight);
    cairo_line_to(cr, 0.5, height - 0.5);
    cairo_line_to(cr, width - 0.5, height - 0.5);
    cairo_line_to(cr, width - 0.5, barHeight);
    cairo_stroke(cr);
  }
  if (gtk_style_context_lookup_color(windowContext.Get(), "tv_border", &colour)) {
    gdk_cairo_set_source_rgba(cr, &colour);
    // Runs along the innermost pixel of the 4-pixel frame: from 3.5 to width - 3.5 across, and
    // down to height - 3.5.
    cairo_rectangle(cr, frame - 0.5, barHeight - 0.5, width - 2 * frame + 1, height - barHeight - frame + 1);
    cairo_stroke(cr);
  }

  // Caption buttons from the right: close, maximise, minimise.
  const double buttonHeight = std::max(10.0, barHeight - 8);
  const double buttonWidth = buttonHeight + 6;
  double right = width - frame - 2;
  for (const char* kind : {"close", "maximize", "minimize"}) {
    auto button = NodeContext(style, {window, bar, {GTK_TYPE_BUTTON, "button", {"titlebutton", kind}}});
    const double x = right - buttonWidth;
    const double y = (barHeight - buttonHeight) / 2;
    // What does not fit is left out, and so are the buttons after it, which would lie further left
    // still.
    if (x < frame) break;
    gtk_render_background(button.Get(), cr, x, y, buttonWidth, buttonHeight);
    gtk_render_frame(button.Get(), cr, x, y, buttonWidth, buttonHeight);
    DrawGlyph(cr, button.Get(), kind, x, y, buttonWidth, buttonHeight);
    right = x - 2;
  }

  // The caption: left-aligned, one line, vertically centred; no icon.
  const double textLeft = frame + 6;
  // Continuing the example, right ends at 224 and the text starts at 10, leaving 210 pixels. The
  // max keeps the width from going negative, which Pango takes as no limit.
  pango_layout_set_width(layout.Get(), static_cast<int>(std::max(0.0, right - textLeft - 4) * PANGO_SCALE));
  // Measured again because the shortened text may differ in height from the full one.
  pango_layout_get_pixel_size(layout.Get(), &textWidth, &textHeight);
  gtk_render_layout(titleContext.Get(), cr, textLeft, (barHeight - textHeight) / 2, layout.Get());
}

}  // namespace

// Drops the found-or-not result; an EStyleError from a faulty sheet still reaches the caller.
void TStylesUtils::TrySetStyle(const std::string& themeName, bool showError) {
  (void)TStyleManager::TrySetStyle(themeName, showError);
}

std::string TStylesUtils::GetActiveTheme() { return TStyleManager::ActiveStyleName(); }

void TStylesUtils::GetAvailables(TStringList& list, bool sorted) {
  list.Clear();
  // Added by hand because StyleNames leaves it out.
  list.Add(std::string(TStyleManager::kSystemStyle));
  for (std::string& name : TStyleManager::StyleNames()) list.Add(std::move(name));
  list.SetSorted(sorted);
}

void TStylesUtils::DrawThemePreview(const std::string& themeName, GtkImage* targetImage) {
  if (themeName == TStyleManager::kSystemStyle) throw std::runtime_error("Not available \"Windows\" preview.");
  const TGObjectPtr<GtkCssProvider> style = TStyleManager::LoadStyle(themeName);
  if (!style) throw std::runtime_error("Not available \"" + themeName + "\" preview: no style has this name.");

  GtkWidget* image = GTK_WIDGET(targetImage);
  int width = gtk_widget_get_allocated_width(image);
  int height = gtk_widget_get_allocated_height(image);
  // GTK reports an allocation of 1 by 1 for a widget not laid out yet, so the requested size is
  // used instead.
  if (!gtk_widget_get_realized(image) || width <= 1 || height <= 1) {
    gtk_widget_get_size_request(image, &width, &height);
  }
  // An unset request is -1. A request of 400 by -1 therefore gives 320 by 200: both values are
  // replaced, not just the missing one.
  if (width <= 0 || height <= 0) {
    width = 320;
    height = 200;
  }
  // A new ARGB32 surface is fully transparent, which is what shows at the rounded corners.
  const std::unique_ptr<cairo_surface_t, TSurfaceDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  {
    const std::unique_ptr<cairo_t, TCairoDeleter> cr(cairo_create(surface.get()));
    DrawSampleWindow(cr.get(), style.Get(), themeName, width, height);
  }
  cairo_surface_flush(surface.get());
  // Cairo keeps the first error in the surface and ignores later drawing, so one test here also
  // covers a failed creation.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) throw std::runtime_error("Out of memory");
  // The image takes its own reference; the unique_ptr releases the local one.
  gtk_image_set_from_surface(targetImage, surface.get());
}

}  // namespace tolvane
