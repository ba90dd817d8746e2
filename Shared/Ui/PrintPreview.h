// The print preview of a browser window's document: the pages as they will print.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tolvane {

class TPrintPreview {
public:
  // Opens a print preview of view's current document (over parent). Never blocks the caller.
  static void Show(WebKitWebView* view, GtkWindow* parent);
};

}  // namespace tolvane
