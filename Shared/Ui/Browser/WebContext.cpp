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
    // Content comes from memory anyway; keeping WebKit's memory cache small means a reload asks
    // the archive again, as every request should.
    webkit_web_context_set_cache_model(c, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // window.external and window.close for the publication's documents.
    TExtensionInstaller::Install(c);
    TSchemeRegistration::Install(c);
    TBrowserForm::WatchDownloads(c);
    return c;  // one reference kept for the whole run
  }();
  return context;
}

}  // namespace tolvane
