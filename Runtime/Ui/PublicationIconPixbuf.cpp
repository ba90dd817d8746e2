#include "Runtime/Ui/PublicationIconPixbuf.h"

#include <string>

#include "Runtime/Core/ExeHtmlSite.h"
#include "Runtime/Core/PublicationIcon.h"
#include "Runtime/Core/Settings.h"
#include "Shared/Core/MemoryStream.h"
#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {
namespace {

TGObjectPtr<GdkPixbuf> Load(const std::string& bytes) {
  const TGObjectPtr<GdkPixbufLoader> loader = TGObjectPtr<GdkPixbufLoader>::Adopt(gdk_pixbuf_loader_new());
  // An SVG picture is drawn at the size it asks for; a huge one is drawn small, not scaled down.
  g_signal_connect(loader.Get(), "size-prepared", G_CALLBACK(+[](GdkPixbufLoader* l, int width, int height, gpointer) {
                     int w = width;
                     int h = height;
                     WindowIconSize(w, h);
                     if (w != width || h != height) gdk_pixbuf_loader_set_size(l, w, h);
                   }),
                   nullptr);
  const bool written =
      gdk_pixbuf_loader_write(loader.Get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  // Closing always, also after a failed write, is what the loader asks for.
  const bool closed = gdk_pixbuf_loader_close(loader.Get(), nullptr);
  if (!written || !closed) return {};
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.Get());
  return pixbuf ? TGObjectPtr<GdkPixbuf>::Ref(pixbuf) : TGObjectPtr<GdkPixbuf>();
}

// The packer's drawing of an SVG icon, when it made one.
TGObjectPtr<GdkPixbuf> LoadDrawn(const TZipReader& zip) {
  const int index = zip.FindFile(kWindowIconEntry);
  if (index < 0) return {};
  TMemoryStream stream;
  if (zip.Extract(index, stream) != TExtractResult::Ok || IconKind(stream.View()) != ".png") return {};
  return Load(std::string(stream.View()));
}

}  // namespace

GdkPixbuf* PublicationIconPixbuf() {
  static const TGObjectPtr<GdkPixbuf> icon = [] {
    if (!ExeHtmlSite) return TGObjectPtr<GdkPixbuf>();
    if (TGObjectPtr<GdkPixbuf> drawn = LoadDrawn(ExeHtmlSite->ZipFile())) return drawn;
    const std::string rootDir = TPublicationSettings::Read(ExeHtmlSite->IniFile()).RootDirName;
    const auto found = FindPublicationIcon(ExeHtmlSite->ZipFile(), rootDir);
    return found ? Load(found->Bytes) : TGObjectPtr<GdkPixbuf>();
  }();
  return icon ? icon.Get() : TApplication::Icon();
}

}  // namespace tolvane
