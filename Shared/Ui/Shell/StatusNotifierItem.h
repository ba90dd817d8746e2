// A notification-area icon as a StatusNotifierItem on the session bus, spoken directly over
// GDBus: the kind of icon that KDE Plasma, GNOME's indicator extension and most Wayland panels
// show. The item exists only while a org.kde.StatusNotifierWatcher is on the bus; it follows
// the watcher when it goes and comes back (a restarted panel). Main thread only: every call and
// every callback runs there.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <functional>
#include <string>

#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {

class TStatusNotifierItem {
public:
  // id: the item's stable name for the desktop (the program's name).
  explicit TStatusNotifierItem(std::string id);
  ~TStatusNotifierItem();
  TStatusNotifierItem(const TStatusNotifierItem&) = delete;
  TStatusNotifierItem& operator=(const TStatusNotifierItem&) = delete;

  // Connects to the session bus (asynchronously) and watches for the watcher; registers with
  // each watcher that appears. Stop takes the item off the bus; Start may follow again.
  void Start();
  void Stop();

  // What the panel shows; a change is announced to it at once.
  void SetTitle(const std::string& title);
  void SetToolTip(const std::string& text);
  void SetIcon(GdkPixbuf* icon);

  // True while a watcher has accepted the item (the panel shows it).
  bool Registered() const { return FRegistered; }
  // The bus name the item is known by (empty before it has one).
  const std::string& BusName() const { return FBusName; }

  // Called when Registered() changes: the owner shows its other kind of icon meanwhile.
  std::function<void(bool registered)> OnRegisteredChanged;
  // A click (Activate) and a middle click (SecondaryActivate) on the item.
  std::function<void()> OnActivate;
  std::function<void()> OnSecondaryActivate;
  // The activation token the panel gave with the last click (Wayland's xdg-activation, also
  // a startup id on X11), handed over once; empty when it gave none.
  std::string TakeActivationToken();

  static constexpr const char* kObjectPath = "/StatusNotifierItem";
  static constexpr const char* kInterface = "org.kde.StatusNotifierItem";
  static constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
  static constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

private:
  void BusReady(GDBusConnection* connection);
  void WatcherAppeared();
  void WatcherVanished();
  void NameAcquired();
  void Register();
  void SetRegistered(bool registered);
  void Emit(const char* signal, GVariant* parameters = nullptr);
  GVariant* Property(const std::string& name) const;
  void MethodCall(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation);
  GVariant* IconPixmaps() const;

  std::string FId;
  std::string FTitle;
  std::string FToolTip;
  std::string FBusName;
  std::string FActivationToken;
  TGObjectPtr<GdkPixbuf> FIcon;
  TGObjectPtr<GDBusConnection> FConnection;
  TGObjectPtr<GCancellable> FCancellable;
  guint FWatch = 0;
  guint FOwner = 0;
  guint FObject = 0;
  bool FNameOwned = false;
  bool FWatcherPresent = false;
  bool FRegistered = false;
};

}  // namespace tolvane
