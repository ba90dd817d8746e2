#include "Runtime/Ui/PublicationIconPixbuf.h"

#include <algorithm>

#include "Runtime/Core/ExeHtmlSite.h"
#include "Runtime/Core/PublicationIcon.h"
#include "Runtime/Core/Settings.h"
#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {
namespace {

constexpr int kLargest = 256;

TGObjectPtr<GdkPixbuf> Load(const TPublicationIcon& icon) {
  const TGObjectPtr<GdkPixbufLoader> loader = TGObjectPtr<GdkPixbufLoader>::Adopt(gdk_pixbuf_loader_new());
  // An SVG picture is drawn at the size it asks for; a huge one is drawn small, not scaled down.
  g_signal_connect(loader.Get(), "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int width, int height, gpointer) {
                     const int side = std::max(width, height);
                     if (side > kLargest) gdk_pixbuf_loader_set_size(l, width * kLargest / side, height * kLargest / side);
                   }),
                   nullptr);
  const bool written = gdk_pixbuf_loader_write(loader.Get(), reinterpret_cast<const guchar*>(icon.Bytes.data()),
                                               icon.Bytes.size(), nullptr);
  // Closing always, also after a failed write, is what the loader asks for.
  const bool closed = gdk_pixbuf_loader_close(loader.Get(), nullptr);
  if (!written || !closed) return {};
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.Get());
  return pixbuf ? TGObjectPtr<GdkPixbuf>::Ref(pixbuf) : TGObjectPtr<GdkPixbuf>();
}

}  // namespace

GdkPixbuf* PublicationIconPixbuf() {
  static const TGObjectPtr<GdkPixbuf> icon = [] {
    if (!ExeHtmlSite) return TGObjectPtr<GdkPixbuf>();
    const std::string rootDir = TPublicationSettings::Read(ExeHtmlSite->IniFile()).RootDirName;
    const auto found = FindPublicationIcon(ExeHtmlSite->ZipFile(), rootDir);
    return found ? Load(*found) : TGObjectPtr<GdkPixbuf>();
  }();
  return icon ? icon.Get() : TApplication::Icon();
}

}  // namespace tolvane
