/*
 * Puts one notification-area icon on the session bus and keeps it registered with whichever
 * watcher is running. Start gets the bus asynchronously; BusReady then exports the object, asks
 * for a bus name and watches for the watcher, and registration follows once the name is owned and
 * the watcher is present. From then on control comes from the panel: it reads properties, which
 * are built afresh from the stored title, tooltip and picture, and its method calls end in the
 * owner's callbacks. The asynchronous callbacks carry a bare pointer to the item, so Stop must
 * cancel and release everything before the item goes.
 */
#include "Shared/Ui/Shell/StatusNotifierItem.h"

#include <unistd.h>

#include <utility>
#include <vector>

#include "Shared/Ui/Shell/Application.h"

namespace tolvane {

namespace {

// The item's interface as panels call it. There is no menu object: a click toggles the window
// and a middle click brings it to the front, which is all the program offers there.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* InterfaceInfo() {
  // Parsed once for the process and kept: the text above is constant.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // The XML declares a single interface, so index 0 is that one; null when the text did not parse.
  return node ? node->interfaces[0] : nullptr;
}

// The element type is passed explicitly because an array without children gives GLib nothing to
// infer it from.
GVariant* EmptyPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// One picture as the protocol carries it: width, height, ARGB32 pixels in network byte order.
GVariant* Pixmap(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf), channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  // Four bytes for each pixel whatever the source has; the cast comes first so that the product is
  // computed in size_t and not in int.
  std::vector<guchar> argb(static_cast<size_t>(width) * height * 4);
  size_t o = 0;
  for (int y = 0; y < height; ++y) {
    // Rows may be padded, so each one starts at y * stride and not at y * width * channels.
    const guchar* p = pixels + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x, p += channels) {
      // GdkPixbuf stores R, G, B and then A, while the protocol wants A first: the RGBA bytes 10
      // 20 30 80 go out as 80 10 20 30. A picture without alpha counts as fully opaque.
      argb[o++] = alpha ? p[3] : 0xFF;
      argb[o++] = p[0];
      argb[o++] = p[1];
      argb[o++] = p[2];
    }
  }
  // Copies the bytes, so the vector may go when the function returns.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  return g_variant_new("(ii@ay)", width, height, bytes);
}

}  // namespace

TStatusNotifierItem::TStatusNotifierItem(std::string id) : FId(std::move(id)) {}

TStatusNotifierItem::~TStatusNotifierItem() { Stop(); }

void TStatusNotifierItem::Start() {
  // The cancellable doubles as the mark of a started item: a second Start does nothing until Stop
  // has reset it, even when the bus could not be reached.
  if (FCancellable) return;
  FCancellable = TGObjectPtr<GCancellable>::Adopt(g_cancellable_new());
  g_bus_get(
      G_BUS_TYPE_SESSION, FCancellable.Get(),
      +[](GObject*, GAsyncResult* result, gpointer self) {
        GError* raw = nullptr;
        auto connection = TGObjectPtr<GDBusConnection>::Adopt(g_bus_get_finish(result, &raw));
        const TGErrorPtr error(raw);
        // A cancelled start belongs to an item that has stopped (and may be gone).
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        // Self may be touched only from here on, after the check for cancellation.
        auto* item = static_cast<TStatusNotifierItem*>(self);
        if (!connection) {
          // No session bus: no panel can show the item.
          item->SetRegistered(false);
          return;
        }
        item->BusReady(connection.Get());
      },
      this);
}

void TStatusNotifierItem::BusReady(GDBusConnection* connection) {
  FConnection = TGObjectPtr<GDBusConnection>::Ref(connection);
  static const GDBusInterfaceVTable vtable = {
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        static_cast<TStatusNotifierItem*>(self)->MethodCall(method, parameters, invocation);
      },
      +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
          gpointer self) -> GVariant* { return static_cast<TStatusNotifierItem*>(self)->Property(name); },
      nullptr,
      {}};
  // The object is exported before the name is requested, so that a panel that learns the name
  // finds something that answers. The id stays 0 on failure, and Emit then sends nothing.
  FObject = g_dbus_connection_register_object(connection, kObjectPath, InterfaceInfo(), &vtable, this,
                                              nullptr, nullptr);
  // Panels find items by a name of this form; the number tells apart several items of one
  // process.
  static int count = 0;
  // For process 4321 the first name is org.kde.StatusNotifierItem-4321-1. The count is never set
  // back, so a Stop and a new Start give the same item the name ending in -2.
  FBusName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++count);
  // Without queueing, a name that is already taken is reported through the lost handler instead of
  // being waited for.
  FOwner = g_bus_own_name_on_connection(
      connection, FBusName.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<TStatusNotifierItem*>(self)->NameAcquired(); },
      +[](GDBusConnection*, const gchar*, gpointer self) {
        auto* item = static_cast<TStatusNotifierItem*>(self);
        item->FNameOwned = false;
        item->SetRegistered(false);
      },
      this, nullptr);
  // GLib calls one of the two handlers once the first lookup is done, so a desktop without a
  // watcher is reported as well, through WatcherVanished.
  FWatch = g_bus_watch_name_on_connection(
      connection, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
        static_cast<TStatusNotifierItem*>(self)->WatcherAppeared();
      },
      +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<TStatusNotifierItem*>(self)->WatcherVanished(); },
      this, nullptr);
}

// The name and the watcher are reported in no fixed order: each handler sets its own flag and
// registers only if the other flag is set, so the later one does it. When a restarted panel brings
// the watcher back, the name is still owned and WatcherAppeared registers again.
void TStatusNotifierItem::NameAcquired() {
  FNameOwned = true;
  if (FWatcherPresent) Register();
}

void TStatusNotifierItem::WatcherAppeared() {
  FWatcherPresent = true;
  if (FNameOwned) Register();
}

void TStatusNotifierItem::WatcherVanished() {
  // Cleared before the report, so that a registration reply still on its way cannot mark the item
  // as shown.
  FWatcherPresent = false;
  SetRegistered(false);
}

void TStatusNotifierItem::Register() {
  g_dbus_connection_call(
      FConnection.Get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", FBusName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, FCancellable.Get(),
      +[](GObject* source, GAsyncResult* result, gpointer self) {
        GError* raw = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw);
        const TGErrorPtr error(raw);
        if (reply) g_variant_unref(reply);
        if (error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        auto* item = static_cast<TStatusNotifierItem*>(self);
        // A watcher that refused the item, or left meanwhile, shows nothing of it.
        item->SetRegistered(!error && item->FWatcherPresent);
      },
      this);
}

// Stores the state first, so a handler that asks Registered() sees the new value. The handler runs
// on every report, also when the value is the same as before.
void TStatusNotifierItem::SetRegistered(bool registered) {
  FRegistered = registered;
  if (OnRegisteredChanged) OnRegisteredChanged(registered);
}

// Undoes BusReady and may run twice, since each id is swapped for 0 as it is released. Cancelling
// comes first, so that pending calls end without touching the item. The state is cleared without
// calling OnRegisteredChanged; title, tooltip and picture stay for a later Start.
void TStatusNotifierItem::Stop() {
  if (FCancellable) g_cancellable_cancel(FCancellable.Get());
  FCancellable.Reset();
  if (FWatch) g_bus_unwatch_name(std::exchange(FWatch, 0));
  if (FOwner) g_bus_unown_name(std::exchange(FOwner, 0));
  if (FObject) g_dbus_connection_unregister_object(FConnection.Get(), std::exchange(FObject, 0));
  // Blocks until the queued messages are written out, while the connection is still held.
  if (FConnection) g_dbus_connection_flush_sync(FConnection.Get(), nullptr, nullptr);
  FConnection.Reset();
  FNameOwned = FWatcherPresent = FRegistered = false;
  FBusName.clear();
}

void TStatusNotifierItem::SetTitle(const std::string& title) {
  // Stored before the signal, which carries no value: the panel reads the property again. Before
  // the bus is ready the text is only kept.
  FTitle = title;
  Emit("NewTitle");
}

void TStatusNotifierItem::SetToolTip(const std::string& text) {
  FToolTip = text;
  Emit("NewToolTip");
}

void TStatusNotifierItem::SetIcon(GdkPixbuf* icon) {
  FIcon = TGObjectPtr<GdkPixbuf>::Ref(icon);
  Emit("NewIcon");
}

// Leaves the field empty, so a token serves one activation; a second call returns an empty string.
std::string TStatusNotifierItem::TakeActivationToken() { return std::exchange(FActivationToken, {}); }

void TStatusNotifierItem::Emit(const char* signal, GVariant* parameters) {
  if (!FConnection || !FObject) {
    // A new GVariant is floating and sending it would consume it; when nothing is sent, it has to
    // be sunk and released here or it would leak.
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  g_dbus_connection_emit_signal(FConnection.Get(), nullptr, kObjectPath, kInterface, signal, parameters, nullptr);
}

GVariant* TStatusNotifierItem::IconPixmaps() const {
  if (!FIcon) return EmptyPixmaps();
  // The picture as it is and, for a large one, the sizes panels draw most, so that a panel
  // need not scale it down itself.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  const int width = gdk_pixbuf_get_width(FIcon.Get()), height = gdk_pixbuf_get_height(FIcon.Get());
  g_variant_builder_add_value(&builder, Pixmap(FIcon.Get()));
  for (int size : {32, 16}) {
    // Only sizes smaller than the picture in both directions are added: 48x48 yields 48, 32 and
    // 16, while 32x32 yields itself and 16.
    if (width <= size || height <= size) continue;
    // The width becomes size and the height follows in proportion: 64x48 gives 32x24 and then
    // 16x12.
    const auto scaled = TGObjectPtr<GdkPixbuf>::Adopt(
        gdk_pixbuf_scale_simple(FIcon.Get(), size, size * height / width, GDK_INTERP_BILINEAR));
    if (scaled) g_variant_builder_add_value(&builder, Pixmap(scaled.Get()));
  }
  return g_variant_builder_end(&builder);
}

// GDBus asks only for properties declared in the XML and expects the declared type. The last line
// therefore serves the remaining string properties, and a new property of another type needs a
// branch of its own.
GVariant* TStatusNotifierItem::Property(const std::string& name) const {
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(FId.c_str());
  if (name == "Title") return g_variant_new_string(FTitle.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return IconPixmaps();
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return EmptyPixmaps();
  if (name == "ToolTip") {
    // The fields are icon name, pictures, title and body; the text goes in as the title.
    return g_variant_new("(s@a(iiay)ss)", "", EmptyPixmaps(), FToolTip.c_str(), "");
  }
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  return g_variant_new_string("");  // the icon names: the item carries its pictures itself
}

// ContextMenu and Scroll are answered too, but do nothing. The click coordinates are not passed
// on.
void TStatusNotifierItem::MethodCall(const std::string& method, GVariant* parameters,
                                     GDBusMethodInvocation* invocation) {
  if (method == "ProvideXdgActivationToken") {
    const gchar* token = nullptr;
    // The token is borrowed from parameters, so it is copied before the reply below gives up the
    // invocation that holds them.
    g_variant_get(parameters, "(&s)", &token);
    FActivationToken = token ? token : "";
  }
  // The panel gets its answer first: what a click does may take a while (or open a dialog).
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (method == "Activate" && OnActivate) {
    // The guard keeps an exception from the owner's handler from passing into GLib's C code.
    TApplication::Guard([&] { OnActivate(); });
  } else if (method == "SecondaryActivate" && OnSecondaryActivate) {
    TApplication::Guard([&] { OnSecondaryActivate(); });
  }
}

}  // namespace tolvane
