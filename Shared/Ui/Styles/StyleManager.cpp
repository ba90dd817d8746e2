/*
 * Finds the CSS sheets in the resource bundle, checks them, and installs one as a screen-wide GTK
 * provider. The registry is filled once, on demand, by Discover; TrySetStyle matches a name
 * against it, LoadStyle turns the sheet into a parsed provider, and Apply swaps that provider in
 * and records it. One TState holds the registry, the active provider and the desktop theme
 * settings to put back. Loading is complete before Apply touches the screen, so a sheet that fails
 * leaves the present look alone.
 */
#include "Shared/Ui/Styles/StyleManager.h"

#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "Shared/Core/TextRules.h"
#include "Shared/Core/UnicodeCase.h"
#include "Shared/Core/Utf.h"
#include "Shared/Ui/Shell/Application.h"

// Accessor of the compiled resource bundle. Calling it gives the linker a reference to the object
// that holds the bundle; lookups by path alone give none.
extern "C" GResource* tolvane_get_resource(void);

namespace tolvane {
namespace {

constexpr char kStylesFolder[] = "/org/tolvane/runtime/styles/";
constexpr std::string_view kHeader = "/* TOLVANE_STYLE 1.0";

struct TStyleSource {
  std::string ResourceName;  // the file's name in the bundle, for messages
  std::string ResourcePath;
};

struct TState {
  bool Discovered = false;
  // Display name -> source; iteration order is the registry's own and not defined.
  std::unordered_map<std::string, TStyleSource> Styles;
  // Stays kSystemStyle exactly as long as Active is null; Apply changes the two together.
  std::string ActiveName{TStyleManager::kSystemStyle};
  TGObjectPtr<GtkCssProvider> Active;
  // The desktop's theme settings, kept while a style is active (see Apply).
  std::optional<std::pair<std::string, bool>> DesktopTheme;
};

TState& State() {
  static TState state;
  return state;
}

TGBytesPtr ResourceBytes(const std::string& path) {
  (void)tolvane_get_resource();
  return TGBytesPtr(g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
}

// The view borrows the memory of bytes, which must outlive it. GBytes may give a null pointer for
// empty data, hence the "" in its place.
std::string_view View(GBytes* bytes) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return {data ? data : "", size};
}

void ShowNotFound(const std::string& name) {
  const std::string text = "Style '" + name + "' not found";
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                             "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), TApplication::Title().c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  // Logged before RunModal, which holds this function up until the dialog is answered.
  TApplication::Diag("message-box " + TApplication::Title() + ": " + text);
  TApplication::RunModal(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// Makes provider (null: none) the look of every window. A style is drawn over GTK's own
// Adwaita theme in its light form whatever the desktop's theme is, so that it looks as
// designed everywhere; "Windows" gives the desktop's settings back.
void Apply(TGObjectPtr<GtkCssProvider> provider, std::string name) {
  TState& s = State();
  GdkScreen* screen = gdk_screen_get_default();
  GtkSettings* settings = gtk_settings_get_default();
  if (s.Active && screen) {
    gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(s.Active.Get()));
  }
  // The settings are saved on the step from the desktop's look to a style, not between two styles,
  // or Adwaita would be saved as the desktop's own. With a dark theme "X", the first style saves
  // ("X", true) and sets Adwaita and light; a second style saves nothing; "Windows" writes "X" and
  // dark back and clears the saved pair.
  if (provider && settings && !s.DesktopTheme) {
    gchar* theme = nullptr;
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-theme-name", &theme, "gtk-application-prefer-dark-theme", &dark, nullptr);
    s.DesktopTheme.emplace(theme ? theme : "", dark != FALSE);
    g_free(theme);
    // Setting a theme makes GTK load it again, even under the same name: only when it differs.
    if (s.DesktopTheme->first != "Adwaita") g_object_set(settings, "gtk-theme-name", "Adwaita", nullptr);
    if (s.DesktopTheme->second) g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  } else if (!provider && settings && s.DesktopTheme) {
    if (s.DesktopTheme->first != "Adwaita") {
      g_object_set(settings, "gtk-theme-name", s.DesktopTheme->first.c_str(), nullptr);
    }
    if (s.DesktopTheme->second) g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    s.DesktopTheme.reset();
  }
  if (provider && screen) {
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.Get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  s.Active = std::move(provider);
  s.ActiveName = std::move(name);
}

}  // namespace

EStyleError::EStyleError(const std::string& resourceName)
    : std::runtime_error("Unable to load style '" + resourceName + "'") {}

// LoadStyle looks up each of these in a sheet, so a name added here has to be defined by the
// sheets as well.
const std::vector<std::string>& TStyleManager::StyleColours() {
  static const std::vector<std::string> colours = {
      "tv_bg", "tv_fg", "tv_base", "tv_text", "tv_accent", "tv_accent_fg", "tv_border", "tv_button",
      "tv_button_fg", "tv_title", "tv_title_fg", "tv_menu", "tv_menu_fg", "tv_tooltip", "tv_tooltip_fg", "tv_link"};
  return colours;
}

std::string TStyleManager::CheckStyle(const std::string& resourceName, std::string_view data) {
  if (!data.starts_with(kHeader) || !utf::IsValidUtf8(data)) throw EStyleError(resourceName);
  const std::size_t end = data.find("*/");
  if (end == std::string_view::npos) throw EStyleError(resourceName);
  for (const std::string& line : SplitLines(data.substr(kHeader.size(), end - kHeader.size()))) {
    const std::string_view text = TrimBlanks(line);
    if (!text.starts_with("Name:")) continue;
    const std::string_view name = TrimBlanks(text.substr(5));
    if (name.empty()) break;
    return std::string(name);
  }
  throw EStyleError(resourceName);
}

void TStyleManager::Discover() {
  TState& s = State();
  if (s.Discovered) return;
  (void)tolvane_get_resource();
  // Filled locally and moved into the state at the end. A sheet that throws leaves Discovered
  // false and the registry empty, and the next call tries again.
  std::unordered_map<std::string, TStyleSource> styles;
  gchar** children = g_resources_enumerate_children(kStylesFolder, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  for (gchar** child = children; child && *child; ++child) {
    const std::string file = *child;
    if (!file.ends_with(".css")) continue;  // the shared sheets live in a folder of their own
    TStyleSource source{file, kStylesFolder + file};
    const TGBytesPtr bytes = ResourceBytes(source.ResourcePath);
    if (!bytes) {
      g_strfreev(children);
      throw EStyleError(file);
    }
    std::string name;
    try {
      name = CheckStyle(file, View(bytes.get()));
    } catch (...) {
      g_strfreev(children);
      throw;
    }
    // When two sheets carry the same name, emplace keeps the one listed first.
    styles.emplace(std::move(name), std::move(source));
  }
  g_strfreev(children);
  s.Styles = std::move(styles);
  s.Discovered = true;
}

TGObjectPtr<GtkCssProvider> TStyleManager::LoadStyle(const std::string& name) {
  Discover();
  const auto it = State().Styles.find(name);
  if (it == State().Styles.end()) return {};
  const TStyleSource& source = it->second;
  const TGBytesPtr bytes = ResourceBytes(source.ResourcePath);
  if (!bytes) throw EStyleError(source.ResourceName);
  CheckStyle(source.ResourceName, View(bytes.get()));

  auto provider = TGObjectPtr<GtkCssProvider>::Adopt(gtk_css_provider_new());
  bool parseError = false;
  // Parsing can go on past a faulty rule, so the signal is noted in a flag and counts as failure
  // along with the returned error.
  const gulong handler = g_signal_connect(provider.Get(), "parsing-error",
                                          G_CALLBACK(+[](GtkCssProvider*, GtkCssSection*, GError*, gpointer failed) {
                                            *static_cast<bool*>(failed) = true;
                                          }),
                                          &parseError);
  const std::string_view css = View(bytes.get());
  GError* raw = nullptr;
  gtk_css_provider_load_from_data(provider.Get(), css.data(), static_cast<gssize>(css.size()), &raw);
  const TGErrorPtr error(raw);
  // The handler points at the local parseError, so it must be gone before the provider leaves this
  // function.
  g_signal_handler_disconnect(provider.Get(), handler);
  if (error || parseError) throw EStyleError(source.ResourceName);

  // Every colour of the shared sheet must come from the style itself.
  auto context = TGObjectPtr<GtkStyleContext>::Adopt(gtk_style_context_new());
  // USER priority ranks above the APPLICATION priority of the active style, so this sheet's own
  // definitions win the lookups.
  gtk_style_context_add_provider(context.Get(), GTK_STYLE_PROVIDER(provider.Get()), GTK_STYLE_PROVIDER_PRIORITY_USER);
  for (const std::string& colour : StyleColours()) {
    GdkRGBA rgba;
    if (!gtk_style_context_lookup_color(context.Get(), colour.c_str(), &rgba)) throw EStyleError(source.ResourceName);
  }
  return provider;
}

bool TStyleManager::TrySetStyle(const std::string& name, bool showError) {
  Discover();
  TState& s = State();
  // Tested before the registry, so a sheet that happened to be named "Windows" could not take the
  // desktop's place.
  if (unicase::SameText(name, kSystemStyle)) {
    Apply({}, std::string(kSystemStyle));
    return true;
  }
  if (s.Active && unicase::SameText(name, s.ActiveName)) return true;
  // Keys are compared one by one because find would respect letter case: "slate" has to reach
  // "Slate". LoadStyle then gets the registered spelling, which it needs for its exact lookup.
  for (const auto& [styleName, source] : s.Styles) {
    if (!unicase::SameText(name, styleName)) continue;
    Apply(LoadStyle(styleName), styleName);
    TApplication::Diag("style " + styleName);
    return true;
  }
  if (showError) ShowNotFound(name);
  return false;
}

// Refers to the live state, so the text changes with the next style set; copy it to keep it.
const std::string& TStyleManager::ActiveStyleName() { return State().ActiveName; }

std::vector<std::string> TStyleManager::StyleNames() {
  Discover();
  std::vector<std::string> names;
  for (const auto& entry : State().Styles) names.push_back(entry.first);
  return names;
}

}  // namespace tolvane
