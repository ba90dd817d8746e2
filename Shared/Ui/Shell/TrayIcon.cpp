/*
 * Presents one logical tray icon through two back ends and logs which one is in use. Becoming
 * visible starts the StatusNotifierItem; its registration answer then either settles on that item
 * or brings up the XEmbed icon on X11, and a later change of registration swaps them. The setters
 * keep hint, title and icon so that a GtkStatusIcon made late starts with the current values.
 */
#include "Shared/Ui/Shell/TrayIcon.h"

#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Shell/SignalConnect.h"
#include "Shared/Ui/Shell/DisplayKind.h"

namespace tolvane {

TTrayIcon::TTrayIcon() : FItem(g_get_prgname() ? g_get_prgname() : "tolvane") {
  FItem.OnRegisteredChanged = [this](bool registered) { ItemRegisteredChanged(registered); };
  FItem.OnActivate = [this] { if (OnClick) OnClick(); };
  FItem.OnSecondaryActivate = [this] { if (OnSecondaryClick) OnSecondaryClick(); };
}

TTrayIcon::~TTrayIcon() {
  if (FStatusIcon) {
    // Code that took StatusIcon() may still hold a reference, so the icon can outlive this object;
    // a handler left connected would call into freed memory.
    g_signal_handlers_disconnect_by_data(FStatusIcon.Get(), this);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(FStatusIcon.Get(), FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
}

void TTrayIcon::SetVisible(bool visible) {
  if (visible == FVisible) return;
  // Set before Start and Stop, because ItemRegisteredChanged drops reports while this is false:
  // one raised by Stop cannot bring up the XEmbed icon.
  FVisible = visible;
  if (visible) {
    // Which kind to show is known once the bus has answered whether a watcher is there; until
    // then nothing shows, so a desktop with both kinds never sees two icons.
    FItem.Start();
  } else {
    FItem.Stop();
    ShowXEmbed(false);
    SetKind(TKind::None);
  }
}

void TTrayIcon::SetHint(const std::string& hint) {
  FHint = hint;
  FItem.SetToolTip(hint);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (FStatusIcon) gtk_status_icon_set_tooltip_text(FStatusIcon.Get(), hint.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void TTrayIcon::SetTitle(const std::string& title) {
  FTitle = title;
  FItem.SetTitle(title);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (FStatusIcon) gtk_status_icon_set_title(FStatusIcon.Get(), title.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void TTrayIcon::SetIcon(GdkPixbuf* icon) {
  FIcon = TGObjectPtr<GdkPixbuf>::Ref(icon);
  FItem.SetIcon(icon);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (FStatusIcon) gtk_status_icon_set_from_pixbuf(FStatusIcon.Get(), icon);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void TTrayIcon::ItemRegisteredChanged(bool registered) {
  if (!FVisible) return;
  ShowXEmbed(!registered);
  if (registered) SetKind(TKind::StatusNotifierItem);
}

void TTrayIcon::ShowXEmbed(bool show) {
  // XEmbed trays exist only on X11; on any other display the icon is a StatusNotifierItem or
  // nothing, and no X11 call is made.
  if (show && !OnX11()) {
    SetKind(TKind::None);
    return;
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (show && !FStatusIcon) {
    // Created hidden, so the click handler is connected before the icon shows; later switches
    // reuse it.
    FStatusIcon = TGObjectPtr<GtkStatusIcon>::Adopt(GTK_STATUS_ICON(g_object_new(
        GTK_TYPE_STATUS_ICON, "pixbuf", FIcon.Get(), "tooltip-text", FHint.c_str(), "title", FTitle.c_str(),
        "visible", FALSE, nullptr)));
    Connect<&TTrayIcon::StatusIconActivate>(FStatusIcon.Get(), "activate", this);
  }
  if (FStatusIcon) gtk_status_icon_set_visible(FStatusIcon.Get(), show);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (show) SetKind(TKind::XEmbed);
}

void TTrayIcon::StatusIconActivate() {
  if (OnClick) OnClick();
}

void TTrayIcon::SetKind(TKind kind) {
  if (kind == FKind) return;
  FKind = kind;
  // Indexed by the value of TKind, so the order must follow the enum: XEmbed is 2 and gives
  // "xembed".
  static const char* const kNames[] = {"none", "status-notifier-item", "xembed"};
  TApplication::Diag(std::string("tray-icon ") + kNames[static_cast<int>(kind)]);
}

}  // namespace tolvane
