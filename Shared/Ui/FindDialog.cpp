// Placeholder body; the real dialog replaces it.
#include "Shared/Ui/FindDialog.h"

namespace tolvane {

void TFindDialog::Show(WebKitWebView*, GtkWindow*) {}

}  // namespace tolvane
