/*
 * Picks the publication's icon once and keeps it in a function-local static, trying the packer's
 * drawing first, then the icon found in the archive. Both go through Load, which decodes them to
 * the window icon size.
 */
#include "Runtime/Ui/PublicationIconPixbuf.h"

#include <string>

#include "Runtime/Core/ExeHtmlSite.h"
#include "Runtime/Core/PublicationIcon.h"
#include "Runtime/Core/Settings.h"
#include "Shared/Core/MemoryStream.h"
#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Shell/GObjectPtr.h"
#include "Shared/Ui/Shell/PictureDecode.h"

namespace tolvane {
namespace {

TGObjectPtr<GdkPixbuf> Load(const std::string& bytes) {
  return DecodePicture(bytes, IconKind(bytes) == ".png" ? "png" : nullptr, WindowIconSize);
}

// The packer's drawing of an SVG icon, when it made one.
TGObjectPtr<GdkPixbuf> LoadDrawn(const TZipReader& zip) {
  const int index = zip.FindFile(kWindowIconEntry);
  if (index < 0) return {};
  TMemoryStream stream;
  // An entry that cannot be extracted or is not a PNG counts as no drawing, so the search goes on
  // to the next source.
  if (zip.Extract(index, stream) != TExtractResult::Ok || IconKind(stream.View()) != ".png") return {};
  return Load(std::string(stream.View()));
}

}  // namespace

GdkPixbuf* PublicationIconPixbuf() {
  // The first call settles the result, even an empty one, so ExeHtmlSite must be open by then.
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
