/*
 * Builds the page's media script from a resource in the program and adds it to a window's user
 * content. Install checks the wanted flag before it calls Script, because filling in the base
 * address starts the media server on first use. While the flag is off, Install therefore starts no
 * server.
 */
#include "Shared/Ui/Media/MediaSupport.h"

#include <exception>
#include <memory>

#include "Shared/Ui/Shell/GObjectPtr.h"
#include "Shared/Ui/Media/MediaServer.h"

extern "C" GResource* tolvane_get_resource(void);

namespace tolvane {
namespace {

constexpr char kScheme[] = "tvp";
constexpr char kResource[] = "/org/tolvane/runtime/media.js";

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  // The search resumes behind the inserted text, so a replacement that contains the sought text is
  // not replaced again and the loop ends.
  for (std::size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + with.size()))
    text.replace(pos, what.size(), with);
}

bool Wanted = true;

}  // namespace

void TMediaSupport::SetWanted(bool wanted) { Wanted = wanted; }

std::string TMediaSupport::Script() {
  const TGBytesPtr bytes(g_resource_lookup_data(tolvane_get_resource(), kResource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  // A resource that is not found gives an empty script, which Install takes as nothing to add.
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  std::string script(data, size);
  ReplaceAll(script, "@SCHEME@", kScheme);
  ReplaceAll(script, "@BASE@", TMediaServer::Shared().BaseUrl());
  return script;
}

void TMediaSupport::Install(WebKitUserContentManager* content) {
  if (!Wanted) return;
  std::string script;
  try {
    script = Script();
  } catch (const std::exception&) {
    return;  // no loopback socket: the rest of the publication works as ever
  }
  if (script.empty()) return;
  static const char* const allow[] = {"tvp://*/*", nullptr};
  const std::unique_ptr<WebKitUserScript, TGBoxedDeleter<WebKitUserScript, webkit_user_script_unref>> user(
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(content, user.get());
}

}  // namespace tolvane
