// The user content of the browsers: the style sheet that keeps page text from being selected,
// the media path, and the script-error hook, all from the resource bundle.
#include "Shared/Ui/Browser/BrowserUserContent.h"

#include <cstdio>
#include <memory>

#include "Shared/Ui/Browser/BrowserForm.h"
#include "Shared/Ui/Browser/DeveloperTools.h"
#include "Shared/Ui/Shell/GlobalMainForm.h"
#include "Shared/Ui/Media/MediaSupport.h"

extern "C" GResource* tolvane_get_resource(void);

namespace tolvane {

namespace {

std::string ResourceText(const char* path) {
  const TGBytesPtr bytes(g_resource_lookup_data(tolvane_get_resource(), path, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return std::string(data, size);
}

// The mark goes into the script as \u escapes of its characters, so it is always a valid
// script string.
std::string ScriptErrorScript() {
  std::string mark;
  for (unsigned char c : ScriptErrorMark()) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", c);
    mark += escape;
  }
  std::string script = ResourceText("/org/tolvane/runtime/script-error.js");
  const std::string placeholder = "@MARK@";
  if (const std::size_t at = script.rfind(placeholder); at != std::string::npos) script.replace(at, placeholder.size(), mark);
  return script;
}

// Hooks that talk to the host run only in documents of the publication.
const char* const kPublicationOnly[] = {"tvp://*/*", nullptr};

using TUserScriptPtr =
    std::unique_ptr<WebKitUserScript, TGBoxedDeleter<WebKitUserScript, webkit_user_script_unref>>;
using TUserStyleSheetPtr = std::unique_ptr<
    WebKitUserStyleSheet, TGBoxedDeleter<WebKitUserStyleSheet, webkit_user_style_sheet_unref>>;

}  // namespace

// Marks the confirmation that the script-error hook raises, so that the dialog handler shows
// the browser's script-error question instead of a page's confirm(). Random for each run: the
// hook runs only in the publication's documents, and no other page can know the mark.
const std::string& ScriptErrorMark() {
  static const std::string mark = [] {
    TGCharPtr uuid(g_uuid_string_random());
    return "\x01tolvane-script-error-" + std::string(uuid.get()) + "\x01";
  }();
  return mark;
}

void TBrowserForm::InstallUserContent() {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(WebBrowser);
  const bool first = !IsPopup();  // pop-ups share the opener's user content
  // Page text stays unselectable unless the publication lets its readers copy it.
  if (first && !(GlobalMainForm && GlobalMainForm->AllowTextSelection)) {
    const std::string css = ResourceText("/org/tolvane/runtime/no-selection.css");
    TUserStyleSheetPtr style(
        webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr));
    webkit_user_content_manager_add_style_sheet(content, style.get());
  }
  if (first) TMediaSupport::Install(content);
  ApplyScriptErrorPolicy(content, first);
}

void TBrowserForm::ApplyScriptErrorPolicy(WebKitUserContentManager* content, bool first) {
  // Errors are shown only in the runtime, and only when the publication does not hide them.
  // Otherwise the engine shows nothing for a script error, and the page goes on running.
  FShowScriptErrors = GlobalMainForm && GlobalMainForm->IsRuntime() &&
                      !GlobalMainForm->HideJavaScriptError;
  // While a site is previewed the hook also names each error's file and line to the author.
  if ((FShowScriptErrors || TDeveloperTools::Enabled()) && first) {
    TUserScriptPtr hook(webkit_user_script_new(ScriptErrorScript().c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               kPublicationOnly, nullptr));
    webkit_user_content_manager_add_script(content, hook.get());
  }
}

}  // namespace tolvane
