// The notification-area icon of a window: a StatusNotifierItem where the desktop's panel
// watches for them (KDE Plasma, GNOME with its indicator extension, most Wayland panels), else
// an XEmbed tray icon (GtkStatusIcon) on X11. Invisible until asked; a click on either kind
// raises OnClick. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "Shared/Ui/Shell/GObjectPtr.h"
#include "Shared/Ui/Shell/StatusNotifierItem.h"

namespace tolvane {

class TTrayIcon {
public:
  // Which icon the desktop is given.
  enum class TKind {
    None,                // invisible, or not known yet, or no tray of either kind (Wayland)
    StatusNotifierItem,  // registered with the panel's watcher
    XEmbed,              // the X11 tray icon
  };

  TTrayIcon();
  ~TTrayIcon();
  TTrayIcon(const TTrayIcon&) = delete;
  TTrayIcon& operator=(const TTrayIcon&) = delete;

  void SetVisible(bool visible);
  bool Visible() const { return FVisible; }
  // The tooltip (Hint) and the title panels show beside it or read out.
  void SetHint(const std::string& hint);
  const std::string& Hint() const { return FHint; }
  void SetTitle(const std::string& title);
  void SetIcon(GdkPixbuf* icon);

  TKind Kind() const { return FKind; }
  // The activation token of the click that is being handled (see TStatusNotifierItem).
  std::string TakeActivationToken() { return FItem.TakeActivationToken(); }

  // A click on the icon (the primary action of either kind).
  std::function<void()> OnClick;
  // The secondary action (a middle click on a StatusNotifierItem).
  std::function<void()> OnSecondaryClick;

  // The parts as they stand, for those that need to look at them.
  GtkStatusIcon* StatusIcon() const { return FStatusIcon.Get(); }
  const TStatusNotifierItem& Item() const { return FItem; }

private:
  void ItemRegisteredChanged(bool registered);
  void ShowXEmbed(bool show);
  void StatusIconActivate();
  void SetKind(TKind kind);

  bool FVisible = false;
  std::string FHint;
  std::string FTitle;
  TGObjectPtr<GdkPixbuf> FIcon;
  TKind FKind = TKind::None;
  TStatusNotifierItem FItem;
  TGObjectPtr<GtkStatusIcon> FStatusIcon;
};

}  // namespace tolvane
