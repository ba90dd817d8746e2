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
    // No memory cache: a reload asks the archive again, as every request should, and the engine
    // keeps no disk cache either. It also makes the engine ask twice for each script its
    // preloader found (the models with a memory cache ask once, bench/many_resources_bench.sh),
    // but with them a looping video sought near its end stalled in a quarter of the runs of the
    // media window test.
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
