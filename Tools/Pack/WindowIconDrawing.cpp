/*
 * Renders an SVG to PNG bytes in memory with a gdk-pixbuf loader: the whole text is pushed in, its
 * size adjusted on the way, and the finished pixbuf saved to a buffer.
 */
#include "Tools/Pack/WindowIconDrawing.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "Runtime/Core/PublicationIcon.h"

namespace tolvane {

std::optional<std::string> DrawWindowIcon(std::string_view svg) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
  if (!loader) return std::nullopt;
  // The signal comes before the picture is rendered, so the drawing is made at the final size, not
  // scaled afterwards.
  g_signal_connect(loader, "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int width, int height, gpointer) {
                     int w = width;
                     int h = height;
                     WindowIconSize(w, h);
                     if (w != width || h != height) gdk_pixbuf_loader_set_size(l, w, h);
                   }),
                   nullptr);
  const bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg.data()), svg.size(), nullptr);
  // Closing always, also after a failed write, is what the loader asks for.
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  std::optional<std::string> png;
  // The pixbuf belongs to the loader: save it before the loader is released, and do not unref it.
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  gchar* bytes = nullptr;
  gsize size = 0;
  if (pixbuf && gdk_pixbuf_save_to_buffer(pixbuf, &bytes, &size, "png", nullptr, nullptr)) {
    png.emplace(bytes, size);
    g_free(bytes);
  }
  g_object_unref(loader);
  return png;
}

}  // namespace tolvane
