// A private session bus and a stand-in for the panel's StatusNotifierWatcher on it, so that
// tray tests can see what a desktop's panel sees and click the icon as the panel would.
#pragma once

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <list>
#include <stdexcept>
#include <string>
#include <vector>

#include "MainLoopSupport.h"
#include "ShellTestSupport.h"
#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane::testing {

// A session bus of the test's own (dbus-daemon with the session configuration).
class TPrivateBus {
public:
  TPrivateBus() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    FDaemon = Spawn({"dbus-daemon", "--session", "--nofork", "--print-address=3"}, {}, FDir / "out",
                    FDir / "err", fds[1]);
    close(fds[1]);
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') Address += c;
    close(fds[0]);
    if (Address.empty()) throw std::runtime_error("dbus-daemon did not start");
  }
  ~TPrivateBus() {
    kill(-FDaemon, SIGTERM);
    int st;
    waitpid(FDaemon, &st, 0);
  }
  TPrivateBus(const TPrivateBus&) = delete;
  TPrivateBus& operator=(const TPrivateBus&) = delete;

  // A connection of its own to this bus.
  TGObjectPtr<GDBusConnection> Connect() const {
    GError* raw = nullptr;
    auto c = TGObjectPtr<GDBusConnection>::Adopt(g_dbus_connection_new_for_address_sync(
        Address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw));
    const TGErrorPtr error(raw);
    if (!c) throw std::runtime_error(std::string("cannot connect: ") + (error ? error->message : "?"));
    return c;
  }

  std::string Address;

private:
  TempDir FDir;
  pid_t FDaemon = -1;
};

// The panel's side: owns org.kde.StatusNotifierWatcher on the bus while it runs, keeps the
// items that register, and reads and clicks them as a panel does.
class TStandInWatcher {
public:
  explicit TStandInWatcher(const TPrivateBus& bus) : FConnection(bus.Connect()) {}
  ~TStandInWatcher() {
    Stop();
    for (guint id : FSubscriptions) g_dbus_connection_signal_unsubscribe(FConnection.Get(), id);
  }
  TStandInWatcher(const TStandInWatcher&) = delete;
  TStandInWatcher& operator=(const TStandInWatcher&) = delete;

  // Takes the watcher's name; true once the bus has given it.
  bool Start() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
          const gchar* service = nullptr;
          g_variant_get(parameters, "(&s)", &service);
          static_cast<TStandInWatcher*>(self)->Items.push_back({sender, service});
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
            gpointer) -> GVariant* {
          return std::string(name) == "ProtocolVersion" ? g_variant_new_int32(0) : g_variant_new_boolean(TRUE);
        },
        nullptr,
        {}};
    FObject = g_dbus_connection_register_object(FConnection.Get(), "/StatusNotifierWatcher", node->interfaces[0],
                                                &vtable, this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        FConnection.Get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u /* DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint result = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
    }
    return result == 1;  // primary owner
  }
  // Leaves the bus's name (as a panel that ends); the items it had are forgotten.
  void Stop() {
    if (!FObject) return;
    g_dbus_connection_unregister_object(FConnection.Get(), FObject);
    FObject = 0;
    GVariant* reply = g_dbus_connection_call_sync(
        FConnection.Get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    Items.clear();
  }

  // Whether a bus name has an owner now.
  bool HasOwner(const std::string& name) const {
    GVariant* reply = g_dbus_connection_call_sync(
        FConnection.Get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr);
    gboolean has = FALSE;
    if (reply) {
      g_variant_get(reply, "(b)", &has);
      g_variant_unref(reply);
    }
    return has;
  }

  // A property of the item that registered as service (null on error). The main loop runs
  // meanwhile: the item may live in this very process.
  GVariant* Property(const std::string& service, const char* name) const {
    struct TState {
      bool Done = false;
      GVariant* Reply = nullptr;
      ~TState() {
        if (Reply) g_variant_unref(Reply);
      }
    };
    const auto state = std::make_shared<TState>();
    g_dbus_connection_call(
        FConnection.Get(), service.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          const auto s = TakeShared<TState>(data);
          s->Reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          s->Done = true;
        },
        ShareWithCallback(state));
    PumpUntil([&] { return state->Done; });
    if (!state->Reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(state->Reply, "(v)", &value);
    return value;
  }
  std::string StringProperty(const std::string& service, const char* name) const {
    GVariant* v = Property(service, name);
    if (!v) return "(error)";
    std::string s = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "(type)";
    g_variant_unref(v);
    return s;
  }

  // Calls a method of the item without waiting for its answer (the caller may be the one
  // that has to answer, in the same thread).
  void Call(const std::string& service, const char* method, GVariant* parameters) const {
    g_dbus_connection_call(FConnection.Get(), service.c_str(), "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                           method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
  }

  // Counts a signal of the items from now on.
  int* CountSignal(const char* name) {
    FCounters.push_back(0);
    int* counter = &FCounters.back();
    FSubscriptions.push_back(g_dbus_connection_signal_subscribe(
        FConnection.Get(), nullptr, "org.kde.StatusNotifierItem", name, "/StatusNotifierItem", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer n) {
          ++*static_cast<int*>(n);
        },
        counter, nullptr));
    // The match rule reaches the bus asynchronously; a call answered by the bus after it makes
    // sure no signal emitted from here on is missed.
    GVariant* id = g_dbus_connection_call_sync(FConnection.Get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                               "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (id) g_variant_unref(id);
    return counter;
  }

  struct TItem {
    std::string Sender, Service;
  };
  std::vector<TItem> Items;

private:
  TGObjectPtr<GDBusConnection> FConnection;
  guint FObject = 0;
  std::list<int> FCounters;
  std::vector<guint> FSubscriptions;
};

}  // namespace tolvane::testing
