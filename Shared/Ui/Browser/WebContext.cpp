#include "Shared/Ui/Browser/WebContext.h"

#include "Shared/Ui/Bridge/ExtensionInstaller.h"
#include "Shared/Ui/Browser/BrowserForm.h"
#include "Shared/Ui/Shell/GObjectPtr.h"
#include "Shared/Ui/Scheme/SchemeRegistration.h"

namespace tolvane {

WebKitWebContext* TWebContext::Shared() {
  static WebKitWebContext* context = [] {
    // Ephemeral: pages of the publication must never reach the disk, and WebKit otherwise keeps
    // its caches and website data under the user's home.
    WebKitWebContext* c = webkit_web_context_new_ephemeral();
    // The engine's memory cache lets a page use a picture, style sheet or script it has just
    // loaded without asking the archive again within one load (the document-viewer model asks
    // for each use anew: a 1.6 MB page took 1.4x as long). A reload still asks for everything
    // again; the back-forward cache is off in the settings. The web-browser model would also
    // write a disk cache file under the user's data folder, ephemeral context or not.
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
