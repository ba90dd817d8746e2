// The find dialog of a browser window: non-modal, one per browser, searching that browser's page.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tolvane {

class TFindDialog {
public:
  // Opens the find dialog of view (over parent), or brings the open one to the front.
  static void Show(WebKitWebView* view, GtkWindow* parent);
};

}  // namespace tolvane
