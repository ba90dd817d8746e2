// Which navigations of a browser take over the publication's listed entries (saved or run), and
// which downloads of the engine may go on.
#include "Shared/Ui/Browser/BrowserForm.h"

#include <cstring>

#include "Shared/Core/TvpAddress.h"
#include "Shared/Core/TextRules.h"
#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Shell/GlobalMainForm.h"
#include "Shared/Ui/Shell/SignalConnect.h"
#include "Shared/Core/BridgeMessages.h"

namespace tolvane {

namespace {

// Only the publication's documents can ask for its addresses (the scheme's security class); a
// blob: address carries the origin of the document that made it.
bool IsPublicationAddress(std::string_view url) {
  if (SameAscii(url.substr(0, 5), "blob:")) url.remove_prefix(5);
  return IsTvpAddress(url);
}

}  // namespace

bool TBrowserForm::WebBrowserMessage(WebKitUserMessage* message) {
  const char* name = webkit_user_message_get_name(message);
  if (name && std::strcmp(name, kExtensionReadyMessage) == 0) {
    FExtensionReady = true;
    return true;
  }
  if (name && std::strcmp(name, kUnhandledKeyMessage) == 0) {
    GVariant* params = webkit_user_message_get_parameters(message);
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(su)"))) {
      const char* key = nullptr;
      guint32 mods = 0;
      g_variant_get(params, "(&su)", &key, &mods);
      WebBrowserUnhandledArrow(key ? key : "", mods);
    }
    return true;
  }
  if (name && std::strcmp(name, kDialogOriginMessage) == 0) {
    GVariant* origin = webkit_user_message_get_parameters(message);
    if (origin && g_variant_is_of_type(origin, G_VARIANT_TYPE_STRING)) FDialogOrigin = g_variant_get_string(origin, nullptr);
    return true;
  }
  if (!name || std::strcmp(name, kForeignFrameMessage) != 0) return false;
  FHoldsForeignFrame = true;
  return true;
}

void TBrowserForm::WebBrowserProcessTerminated(WebKitWebProcessTerminationReason) {
  // The page comes back in a new process, which announces itself again if it can.
  FExtensionReady = false;
}

bool TBrowserForm::MayHoldForeignFrame() const { return FHoldsForeignFrame || !FExtensionReady; }

bool TBrowserForm::ShowsForeignDocument() const {
  return !FDocumentUri.empty() && !IsTvpAddress(FDocumentUri);
}

bool TBrowserForm::WebBrowserDecidePolicy(WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return WebBrowserDecideResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  // A link for another program in a new window opens no window here: that program shows it.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return TakeDesktopLink(decision);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return false;
  // A pop-up whose creator is not known yet goes nowhere until it is, and a refused one nowhere
  // at all (BrowserPopups.cpp).
  if (FCreatorPending) {
    FHeldDecisions.push_back(TGObjectPtr<WebKitPolicyDecision>::Ref(decision));
    return true;
  }
  if (FDiscarded) {
    webkit_policy_decision_ignore(decision);
    return true;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string url = uri ? uri : "";
  // Links to listed entries are taken over only for the publication's own documents. The engine
  // lets no document of another scheme start a load of a publication address (its security
  // class, set where the scheme is registered), so a foreign frame, redirect or pop-up never gets
  // here. The document shown at the top of this browser is checked as well: a foreign page shown
  // there (or one that has just sent it elsewhere) triggers nothing. A browser with no document
  // yet is the runtime's (its first load); a pop-up speaks for its opener's document.
  if (!ShowsForeignDocument() && GlobalMainForm && GlobalMainForm->HandleDownloableFiles(url)) {
    webkit_policy_decision_ignore(decision);
    return true;
  }
  // Links for other programs leave the engine in every document, the foreign ones included.
  return TakeDesktopLink(decision);  // else the engine's default: go on
}

// A frame's own address answered with a file to save: a frame inside a publication page may be
// of another origin, and which document asked for it cannot be told, so a frame saves nothing
// from an address outside the publication. What the engine would show is shown as usual.
bool TBrowserForm::WebBrowserDecideResponse(WebKitResponsePolicyDecision* decision) {
  if (webkit_response_policy_decision_is_main_frame_main_resource(decision)) return false;
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  if (!uri || IsPublicationAddress(uri)) return false;
  bool attachment = false;
  if (SoupMessageHeaders* headers =
          webkit_uri_response_get_http_headers(webkit_response_policy_decision_get_response(decision))) {
    char* disposition = nullptr;
    if (soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) {
      attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
      g_free(disposition);
    }
  }
  if (!attachment && webkit_response_policy_decision_is_mime_type_supported(decision)) return false;
  TApplication::Diag(std::string("download-refused ") + uri);
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return true;
}

// A download writes a file in the reader's folders without asking (the engine's own default on
// this platform), so only the publication may start one: never a browser that shows a foreign
// document or a pop-up whose creator is unknown or refused, and an address outside the
// publication only while no frame of another origin has loaded in the page (or in the opener's,
// for a pop-up's first address) and the engine extension is there to say so.
bool TBrowserForm::AllowsDownload(const std::string& url) const {
  if (FCreatorPending || FDiscarded || ShowsForeignDocument()) return false;
  if (IsPublicationAddress(url)) return true;
  return !MayHoldForeignFrame() && !FOpenerHoldsForeignFrame;
}

void TBrowserForm::DownloadStarted(WebKitWebContext*, WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  const auto* form = view ? static_cast<const TBrowserForm*>(g_object_get_data(G_OBJECT(view), kFormKey)) : nullptr;
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (form && uri && form->AllowsDownload(uri)) return;
  TApplication::Diag(std::string("download-refused ") + (uri ? uri : ""));
  webkit_download_cancel(download);
}

void TBrowserForm::WatchDownloads(WebKitWebContext* context) {
  Connect<&TBrowserForm::DownloadStarted>(context, "download-started");
}

}  // namespace tolvane
