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
    // The document browser's model: the engine keeps what a load uses in its memory cache, so it
    // asks once for a script its preloader found (the document viewer's model, without one, asks
    // twice: 4,001 requests instead of 2,001 on a page of 2,000 scripts). The program itself
    // still keeps nothing: a reload asks the archive again, and the engine's disk cache has no
    // folder it can use (TWebsiteData).
    webkit_web_context_set_cache_model(c, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    // window.external and window.close for the publication's documents.
    TExtensionInstaller::SetCookieFile(TWebsiteData::Folder().empty() ? std::string()
                                                                      : TWebsiteData::Folder() + "page-cookies.sqlite");
    TExtensionInstaller::Install(c);
    TSchemeRegistration::Install(c);
    TBrowserForm::WatchDownloads(c);
    return c;  // one reference kept for the whole run
  }();
  return context;
}

}  // namespace tolvane
