// Seeing and answering the dialogs a window test opens. A dialog runs a modal loop of its own
// inside the event that opened it, so the test's code after the action is not reached until the
// dialog has closed: only a timer can read and answer it.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <vector>

#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane::testing {

// The visible message boxes of the process (the save dialog's own question included).
inline std::vector<GtkMessageDialog*> MessageDialogs() {
  std::vector<GtkMessageDialog*> found;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data))) {
      found.push_back(GTK_MESSAGE_DIALOG(w->data));
    }
  }
  g_list_free(windows);
  return found;
}

inline std::string DialogText(GtkMessageDialog* dialog) {
  char* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  const TGCharPtr owned(text);
  return text ? text : "";
}

// Answers every visible dialog of one kind with one response while it lives, each dialog once
// (a dialog stays listed until its loop has returned), and keeps what it saw.
class TDialogAnswerer {
public:
  struct TSeen {
    std::string Title;
    std::string Text;  // a message box's text
    GtkMessageType Type = GTK_MESSAGE_OTHER;
    GtkWindow* Parent = nullptr;
  };

  // kind: the GType name of the dialogs to answer ("GtkMessageDialog", "GtkPrintUnixDialog").
  explicit TDialogAnswerer(int response = GTK_RESPONSE_OK, const char* kind = "GtkMessageDialog",
                           std::chrono::milliseconds every = std::chrono::milliseconds(50))
      : FResponse(response), FKind(kind) {
    FSource = g_timeout_add(
        static_cast<guint>(every.count()), +[](gpointer self) -> gboolean {
          static_cast<TDialogAnswerer*>(self)->Answer();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  ~TDialogAnswerer() { g_source_remove(FSource); }
  TDialogAnswerer(const TDialogAnswerer&) = delete;
  TDialogAnswerer& operator=(const TDialogAnswerer&) = delete;

  std::vector<TSeen> Seen;

private:
  void Answer() {
    const GType kind = g_type_from_name(FKind.c_str());
    if (!kind) return;  // none made yet
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      if (!g_type_is_a(G_OBJECT_TYPE(w->data), kind) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
      if (g_object_get_data(G_OBJECT(w->data), "tolvane-test-answered")) continue;
      g_object_set_data(G_OBJECT(w->data), "tolvane-test-answered", GINT_TO_POINTER(1));
      TSeen seen;
      const char* title = gtk_window_get_title(GTK_WINDOW(w->data));
      seen.Title = title ? title : "";
      seen.Parent = gtk_window_get_transient_for(GTK_WINDOW(w->data));
      if (GTK_IS_MESSAGE_DIALOG(w->data)) {
        seen.Text = DialogText(GTK_MESSAGE_DIALOG(w->data));
        g_object_get(w->data, "message-type", &seen.Type, nullptr);
      }
      Seen.push_back(seen);
      gtk_dialog_response(GTK_DIALOG(w->data), FResponse);
    }
    g_list_free(windows);
  }

  int FResponse;
  std::string FKind;
  guint FSource = 0;
};

}  // namespace tolvane::testing
