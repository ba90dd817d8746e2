/*
 * Feeds the whole picture to a GdkPixbufLoader in one write and keeps the resulting pixbuf beyond
 * the loader's life.
 */
#include "Shared/Ui/Shell/PictureDecode.h"

namespace tolvane {

TGObjectPtr<GdkPixbuf> DecodePicture(std::string_view bytes, const char* type, void (*sizeFor)(int& width, int& height)) {
  GdkPixbufLoader* named = type ? gdk_pixbuf_loader_new_with_type(type, nullptr) : nullptr;
  const auto loader = TGObjectPtr<GdkPixbufLoader>::Adopt(named ? named : gdk_pixbuf_loader_new());
  if (sizeFor) {
    // Connected before the write, because the signal fires while the bytes are parsed, once the
    // size is known. The lambda captures nothing, so sizeFor travels as the signal's user data.
    g_signal_connect(loader.Get(), "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int width, int height, gpointer size) {
                       int w = width;
                       int h = height;
                       reinterpret_cast<void (*)(int&, int&)>(size)(w, h);
                       if (w != width || h != height) gdk_pixbuf_loader_set_size(l, w, h);
                     }),
                     reinterpret_cast<gpointer>(sizeFor));
  }
  const bool written =
      gdk_pixbuf_loader_write(loader.Get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  // Closing always, also after a failed write, is what the loader asks for.
  const bool closed = gdk_pixbuf_loader_close(loader.Get(), nullptr);
  // Truncated data may pass the write and fail only at the close, so both must succeed.
  if (!written || !closed) return {};
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.Get());
  // The loader owns this pixbuf; Ref adds a reference that outlasts it.
  return pixbuf ? TGObjectPtr<GdkPixbuf>::Ref(pixbuf) : TGObjectPtr<GdkPixbuf>();
}

}  // namespace tolvane
