#include "Shared/Ui/Browser/WebContext.h"

#include "Shared/Ui/Bridge/ExtensionInstaller.h"
#include "Shared/Ui/Browser/BrowserForm.h"
#include "Shared/Ui/Browser/WebsiteData.h"
#include "Shared/Ui/Shell/GObjectPtr.h"
#include "Shared/Ui/Scheme/SchemeRegistration.h"

namespace tolvane {

WebKitWebContext* TWebContext::Shared() {
  static WebKitWebContext* context = [] {
    // Website data in the publication's own folder, or ephemeral (TWebsiteData).
    WebKitWebContext* c = TWebsiteData::NewContext();
    // The model for a series of local documents. A reload asks the scheme again for the page
    // and everything in it (the program itself keeps nothing), and each resource of a page is
    // asked once: the document viewer's model, which keeps no memory cache, asks twice for
    // every preloaded script. Between pages the engine may reuse a resource it still holds,
    // and going back shows the earlier page as it was left.
    webkit_web_context_set_cache_model(c, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    // window.external and window.close for the publication's documents.
    TExtensionInstaller::Install(c);
    TSchemeRegistration::Install(c);
    TBrowserForm::WatchDownloads(c);
    return c;  // one reference kept for the whole run
  }();
  return context;
}

}  // namespace tolvane
