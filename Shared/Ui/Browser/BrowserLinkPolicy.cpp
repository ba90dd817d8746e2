// Which navigations of a browser take over the publication's listed entries (saved or run).
#include "Shared/Ui/Browser/BrowserForm.h"

#include <cstring>

#include "Shared/Ui/Shell/GlobalMainForm.h"
#include "Shared/WebExtension/BridgeMessages.h"

namespace tolvane {

bool TBrowserForm::WebBrowserMessage(WebKitUserMessage* message) {
  const char* name = webkit_user_message_get_name(message);
  if (!name || std::strcmp(name, kForeignFrameMessage) != 0) return false;
  FHoldsForeignFrame = true;
  return true;
}

bool TBrowserForm::ShowsForeignDocument() const {
  return !FDocumentUri.empty() && g_ascii_strncasecmp(FDocumentUri.c_str(), "tvp:", 4) != 0;
}

bool TBrowserForm::WebBrowserDecidePolicy(WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type) {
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
  if (ShowsForeignDocument()) return false;
  if (GlobalMainForm && GlobalMainForm->HandleDownloableFiles(url)) {
    webkit_policy_decision_ignore(decision);
    return true;
  }
  return false;  // the engine's default: go on
}

}  // namespace tolvane
