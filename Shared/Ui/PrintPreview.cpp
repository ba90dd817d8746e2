// Placeholder body; the real preview replaces it.
#include "Shared/Ui/PrintPreview.h"

namespace tolvane {

void TPrintPreview::Show(WebKitWebView*, GtkWindow*) {}

}  // namespace tolvane
