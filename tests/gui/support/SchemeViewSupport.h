// A web view as the browser windows make it (the shared web context, where the tvp scheme is
// registered), in a window of its own, shown, with its loads followed: for the tests of the
// scheme and of what is served through it, without a main window.
#pragma once

#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <string>

#include "Shared/Ui/Browser/WebContext.h"
#include "MainLoopSupport.h"

namespace tolvane::testing {

class TSchemeView {
public:
  // content: the view's user content (scripts and styles), or null for none.
  explicit TSchemeView(WebKitUserContentManager* content = nullptr) {
    FWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(FWindow), 640, 480);
    FView = WEBKIT_WEB_VIEW(content ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", TWebContext::Shared(),
                                                   "user-content-manager", content, nullptr)
                                    : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", TWebContext::Shared(), nullptr));
    gtk_container_add(GTK_CONTAINER(FWindow), GTK_WIDGET(FView));
    g_signal_connect(FView, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       if (event == WEBKIT_LOAD_FINISHED) static_cast<TSchemeView*>(self)->Finished = true;
                     }),
                     this);
    g_signal_connect(FView, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer self) -> gboolean {
                       static_cast<TSchemeView*>(self)->Failed = true;
                       return TRUE;  // no error page: the test only needs to know
                     }),
                     this);
    gtk_widget_show_all(FWindow);
  }
  ~TSchemeView() {
    g_signal_handlers_disconnect_by_data(FView, this);
    gtk_widget_destroy(FWindow);
  }
  TSchemeView(const TSchemeView&) = delete;
  TSchemeView& operator=(const TSchemeView&) = delete;

  WebKitWebView* View() const { return FView; }

  // Loads url and waits for the load to end: true when it loaded, false when it failed.
  bool Load(const std::string& url) {
    Finished = Failed = false;
    webkit_web_view_load_uri(FView, url.c_str());
    EXPECT_TRUE(PumpUntil([this] { return Finished; })) << url;
    return Finished && !Failed;
  }

  bool Finished = false;  // the last load has ended
  bool Failed = false;    // ... and failed

private:
  GtkWidget* FWindow = nullptr;  // owns the view
  WebKitWebView* FView = nullptr;
};

}  // namespace tolvane::testing
