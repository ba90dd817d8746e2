// Links for other programs (mail, telephone, messages, and any scheme a desktop program takes):
// the engine cannot show them, so the desktop's handler gets them, as a browser would do.
#include <gio/gio.h>

#include <cstring>
#include <string>

#include "Shared/Core/TextRules.h"
#include "Shared/Ui/Browser/BrowserForm.h"
#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Shell/GObjectPtr.h"
#include "Shared/Ui/Shell/GlobalMainForm.h"

namespace tolvane {

namespace {

// What the engine shows itself, or refuses as it should: the web's own schemes, the
// publication's, and those that name no outside program. The rest belongs to the desktop.
constexpr std::string_view kEngineSchemes[] = {"http", "https", "ws", "wss", "about", "tvp", "file", "data",
                                               "javascript", "blob", "resource", "webkit-pdfjs-viewer"};

void OpenWithDesktop(const std::string& url) {
  GdkDisplay* display = gdk_display_get_default();
  TGObjectPtr<GdkAppLaunchContext> context;
  if (display) context = TGObjectPtr<GdkAppLaunchContext>::Adopt(gdk_display_get_app_launch_context(display));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), context ? G_APP_LAUNCH_CONTEXT(context.Get()) : nullptr,
                                        &error)) {
    TApplication::Diag("external-opened " + url);
    return;
  }
  g_error_free(error);
  TApplication::MessageBox(GlobalMainForm ? GlobalMainForm->Window() : nullptr,
                           "No program on this computer opens \"" + url + "\".", GTK_MESSAGE_WARNING);
}

}  // namespace

bool TBrowserForm::IsForDesktop(std::string_view url) {
  const char* end = static_cast<const char*>(std::memchr(url.data(), ':', url.size()));
  if (!end) return false;
  const std::string scheme(url.data(), end);
  // A scheme, as RFC 3986 writes it; anything else is a relative address.
  if (scheme.empty() || !g_ascii_isalpha(scheme[0])) return false;
  for (const char c : scheme) {
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  for (const std::string_view own : kEngineSchemes) {
    if (SameAscii(scheme, own)) return false;
  }
  return true;
}

// Only a reader's click or key press sends an address to another program: a page (of the
// publication or any other) cannot start the reader's mail program by itself. The program is
// asked from the main loop, and a message box shown there, never inside the engine's signal.
bool TBrowserForm::TakeDesktopLink(WebKitPolicyDecision* decision) {
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri || !IsForDesktop(uri)) return false;
  webkit_policy_decision_ignore(decision);
  const std::string url = uri;
  if (!webkit_navigation_action_is_user_gesture(action)) {
    TApplication::Diag("external-refused " + url);
    return true;
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      +[](gpointer data) -> gboolean {
        TApplication::Guard([&] { OpenWithDesktop(*static_cast<const std::string*>(data)); });
        return G_SOURCE_REMOVE;
      },
      new std::string(url), +[](gpointer data) { delete static_cast<std::string*>(data); });
  return true;
}

}  // namespace tolvane
