// The notification-area icon as a desktop's panel sees it: a StatusNotifierItem on a private
// session bus with a stand-in watcher, read and clicked over the bus, and the X11 tray icon
// when no watcher is there; then the real runtime clicked from the panel.
#include <gtk/gtk.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Shell/TrayIcon.h"
#include "MainLoopSupport.h"
#include "ShellTestSupport.h"
#include "TrayHostSupport.h"

namespace tolvane {
namespace {

using namespace testing;

bool XEmbedShown(const TTrayIcon& icon) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return icon.StatusIcon() && gtk_status_icon_get_visible(icon.StatusIcon());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

class TrayIconTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    FBus = std::make_unique<TPrivateBus>();
    // The process's session bus from now on (each test runs in a process of its own).
    setenv("DBUS_SESSION_BUS_ADDRESS", FBus->Address.c_str(), 1);
    FWatcher = std::make_unique<TStandInWatcher>(*FBus);
  }
  std::unique_ptr<TPrivateBus> FBus;
  std::unique_ptr<TStandInWatcher> FWatcher;
};

TEST_F(TrayIconTest, RegistersWithTheWatcherAndAnswersThePanel) {
  ASSERT_TRUE(FWatcher->Start());
  // A 2 x 1 picture with alpha: the panel gets it as ARGB in network byte order.
  const auto pixbuf = TGObjectPtr<GdkPixbuf>::Adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 2, 1));
  guchar* px = gdk_pixbuf_get_pixels(pixbuf.Get());
  const guchar rgba[] = {0x10, 0x20, 0x30, 0x80, 0xA0, 0xB0, 0xC0, 0xFF};
  std::copy(std::begin(rgba), std::end(rgba), px);

  TTrayIcon icon;
  int clicks = 0, secondary = 0;
  std::string token = "unset";
  icon.OnClick = [&] { ++clicks; token = icon.TakeActivationToken(); };
  icon.OnSecondaryClick = [&] { ++secondary; };
  icon.SetHint("A hint");
  icon.SetTitle("A title");
  icon.SetIcon(pixbuf.Get());
  icon.SetVisible(true);
  ASSERT_TRUE(PumpUntil([&] { return icon.Kind() == TTrayIcon::TKind::StatusNotifierItem; }));
  ASSERT_EQ(FWatcher->Items.size(), 1u);
  const std::string service = FWatcher->Items[0].Service;
  EXPECT_EQ(service, icon.Item().BusName());
  EXPECT_TRUE(service.starts_with("org.kde.StatusNotifierItem-"));
  EXPECT_EQ(icon.StatusIcon(), nullptr);  // the X11 tray never saw an icon

  EXPECT_EQ(FWatcher->StringProperty(service, "Title"), "A title");
  EXPECT_EQ(FWatcher->StringProperty(service, "Status"), "Active");
  EXPECT_EQ(FWatcher->StringProperty(service, "Category"), "ApplicationStatus");
  EXPECT_FALSE(FWatcher->StringProperty(service, "Id").empty());
  {
    GVariant* tip = FWatcher->Property(service, "ToolTip");
    ASSERT_TRUE(tip);
    const gchar* title = nullptr;
    g_variant_get_child(tip, 2, "&s", &title);
    EXPECT_STREQ(title, "A hint");
    g_variant_unref(tip);
  }
  {
    GVariant* pixmaps = FWatcher->Property(service, "IconPixmap");
    ASSERT_TRUE(pixmaps);
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);  // small enough to need no other size
    gint32 w = 0, h = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
    gsize n = 0;
    const auto* data = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &n, 1));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    const std::vector<guchar> argb(data, data + n);
    EXPECT_EQ(argb, (std::vector<guchar>{0x80, 0x10, 0x20, 0x30, 0xFF, 0xA0, 0xB0, 0xC0}));
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);
  }

  // Changes are announced.
  int* newTitle = FWatcher->CountSignal("NewTitle");
  int* newToolTip = FWatcher->CountSignal("NewToolTip");
  icon.SetTitle("Another title");
  icon.SetHint("Another hint");
  ASSERT_TRUE(PumpUntil([&] { return *newTitle == 1 && *newToolTip == 1; }));
  EXPECT_EQ(FWatcher->StringProperty(service, "Title"), "Another title");

  // Clicks, with and without the panel's activation token; a middle click; what has no action.
  FWatcher->Call(service, "Activate", g_variant_new("(ii)", 10, 10));
  ASSERT_TRUE(PumpUntil([&] { return clicks == 1; }));
  EXPECT_EQ(token, "");
  FWatcher->Call(service, "ProvideXdgActivationToken", g_variant_new("(s)", "token-1"));
  FWatcher->Call(service, "Activate", g_variant_new("(ii)", 0, 0));
  ASSERT_TRUE(PumpUntil([&] { return clicks == 2; }));
  EXPECT_EQ(token, "token-1");
  FWatcher->Call(service, "ContextMenu", g_variant_new("(ii)", 0, 0));
  FWatcher->Call(service, "Scroll", g_variant_new("(is)", 120, "vertical"));
  FWatcher->Call(service, "SecondaryActivate", g_variant_new("(ii)", 0, 0));
  ASSERT_TRUE(PumpUntil([&] { return secondary == 1; }));
  EXPECT_EQ(clicks, 2);

  // Hidden: the item leaves the bus, so the panel drops it.
  icon.SetVisible(false);
  EXPECT_EQ(icon.Kind(), TTrayIcon::TKind::None);
  EXPECT_TRUE(PumpUntil([&] { return !FWatcher->HasOwner(service); }));
  EXPECT_FALSE(XEmbedShown(icon));
}

TEST_F(TrayIconTest, FollowsThePanelsWatcherAndFallsBackToTheX11Tray) {
  {
    // No session bus at all.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    TTrayIcon icon;
    icon.SetVisible(true);
    ASSERT_TRUE(PumpUntil([&] { return icon.Kind() == TTrayIcon::TKind::XEmbed; }));
    EXPECT_TRUE(XEmbedShown(icon));
    setenv("DBUS_SESSION_BUS_ADDRESS", FBus->Address.c_str(), 1);
  }
  TTrayIcon icon;
  int clicks = 0;
  icon.OnClick = [&] { ++clicks; };
  icon.SetVisible(true);
  // A bus without a watcher: the X11 tray's icon, which clicks the same way.
  ASSERT_TRUE(PumpUntil([&] { return icon.Kind() == TTrayIcon::TKind::XEmbed; }));
  EXPECT_TRUE(XEmbedShown(icon));
  g_signal_emit_by_name(icon.StatusIcon(), "activate");
  EXPECT_EQ(clicks, 1);
  // The panel starts: the item registers and the X11 icon goes.
  ASSERT_TRUE(FWatcher->Start());
  ASSERT_TRUE(PumpUntil([&] { return icon.Kind() == TTrayIcon::TKind::StatusNotifierItem; }));
  EXPECT_FALSE(XEmbedShown(icon));
  EXPECT_EQ(FWatcher->Items.size(), 1u);
  // The panel ends, and comes back (a restarted panel): the icon follows each time.
  for (int round = 0; round < 2; ++round) {
    FWatcher->Stop();
    ASSERT_TRUE(PumpUntil([&] { return icon.Kind() == TTrayIcon::TKind::XEmbed; })) << round;
    EXPECT_TRUE(XEmbedShown(icon));
    ASSERT_TRUE(FWatcher->Start());
    ASSERT_TRUE(PumpUntil([&] { return icon.Kind() == TTrayIcon::TKind::StatusNotifierItem; })) << round;
    EXPECT_FALSE(XEmbedShown(icon));
    ASSERT_EQ(FWatcher->Items.size(), 1u) << round;
    EXPECT_EQ(FWatcher->Items[0].Service, icon.Item().BusName());
  }
}

// --- The real runtime, clicked from the panel ---------------------------------------------

TEST(RuntimeTray, ThePanelsClickHidesAndShowsTheWindow) {
  TPrivateBus bus;
  TStandInWatcher watcher(bus);
  ASSERT_TRUE(watcher.Start());
  TPublication pub({{"index.html", Page("<h1>Tray</h1>")}}, {"AppTitle=Tray Reader", "UseTrayIcon=1"});
  TXServer x(false);
  TProcess p(pub.Path, x, {{"DBUS_SESSION_BUS_ADDRESS", bus.Address}});
  ASSERT_TRUE(PumpUntil([&] { return !watcher.Items.empty() && p.HasDiag("load-finished main"); })) << p.Err();
  const std::string service = watcher.Items[0].Service;
  EXPECT_EQ(watcher.StringProperty(service, "Title"), "Tray Reader");
  EXPECT_TRUE(p.HasDiag("tray-icon status-notifier-item")) << p.Err();
  ASSERT_FALSE(x.WaitWindow("^Tray Reader$").empty());

  watcher.Call(service, "Activate", g_variant_new("(ii)", 0, 0));
  ASSERT_TRUE(PumpUntil([&] { return p.HasDiag("main-window-hidden"); })) << p.Err();
  EXPECT_TRUE(WaitFor([&] { return x.Windows("^Tray Reader$").empty(); }));
  watcher.Call(service, "Activate", g_variant_new("(ii)", 0, 0));
  EXPECT_FALSE(x.WaitWindow("^Tray Reader$").empty()) << p.Err();
  // A middle click on a shown window keeps it shown.
  watcher.Call(service, "SecondaryActivate", g_variant_new("(ii)", 0, 0));
  PumpFor(500ms);
  EXPECT_EQ(x.Windows("^Tray Reader$").size(), 1u);

  // Closing the program takes the item off the bus.
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.Err();
  EXPECT_TRUE(PumpUntil([&] { return !watcher.HasOwner(service); }));
}

}  // namespace
}  // namespace tolvane
