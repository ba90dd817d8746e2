// Driving the GTK main loop and a web view's script from a window test.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane::testing {

// Runs the main loop until done() or the time is up; false on time-out.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

inline void PumpFor(std::chrono::milliseconds time) {
  PumpUntil([] { return false; }, time);
}

// State that an asynchronous call's callback fills in, shared by the test that waits and the
// callback: a callback that comes after the test stopped waiting (a time-out) writes into live
// memory, not into the test's dead frame. ShareWithCallback gives the call its user data;
// TakeShared, first thing in the callback, takes it back.
template <class TState>
gpointer ShareWithCallback(const std::shared_ptr<TState>& state) {
  return new std::shared_ptr<TState>(state);
}
template <class TState>
std::shared_ptr<TState> TakeShared(gpointer data) {
  const std::unique_ptr<std::shared_ptr<TState>> owned(static_cast<std::shared_ptr<TState>*>(data));
  return std::move(*owned);
}

// What a script run by Eval or RunAsync gave.
struct TScriptState {
  bool Done = false;
  std::string Value;
};

// Evaluates script in the view's main frame; the value as text, or "error: ..." when it threw
// or did not finish in time.
inline std::string Eval(WebKitWebView* view, const std::string& script,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto state = std::make_shared<TScriptState>();
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        const auto s = TakeShared<TScriptState>(data);
        GError* raw = nullptr;
        const auto value = TGObjectPtr<JSCValue>::Adopt(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw));
        const TGErrorPtr error(raw);
        if (value) {
          const TGCharPtr text(jsc_value_to_string(value.Get()));
          s->Value = text ? text.get() : "";
        } else {
          s->Value = std::string("error: ") + (error ? error->message : "?");
        }
        s->Done = true;
      },
      ShareWithCallback(state));
  if (!PumpUntil([&] { return state->Done; }, timeout)) return "error: timed out";
  return state->Value;
}

// Runs script as the body of an async function in the view's main frame and waits for it; the
// value it returns as text, or "error: ..." when it threw or did not finish in time.
inline std::string RunAsync(WebKitWebView* view, const std::string& script,
                            std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto state = std::make_shared<TScriptState>();
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        const auto s = TakeShared<TScriptState>(data);
        GError* raw = nullptr;
        const auto value = TGObjectPtr<JSCValue>::Adopt(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw));
        const TGErrorPtr error(raw);
        if (error) {
          s->Value = std::string("error: ") + error->message;
        } else {
          const TGCharPtr text(jsc_value_to_string(value.Get()));
          s->Value = text ? text.get() : "";
        }
        s->Done = true;
      },
      ShareWithCallback(state));
  if (!PumpUntil([&] { return state->Done; }, timeout)) return "error: timed out";
  return state->Value;
}

// A key press and its release, put through GTK's own dispatch as if the X server had sent
// them to the widget's window: the toplevel gets them first and hands them to its focus.
inline void SendKey(GtkWidget* widget, guint keyval,
                    GdkModifierType mods = static_cast<GdkModifierType>(0)) {
  using TGdkEventPtr = std::unique_ptr<GdkEvent, TGBoxedDeleter<GdkEvent, gdk_event_free>>;
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkKeymapKey* raw = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &raw, &count);
  const std::unique_ptr<GdkKeymapKey, TGFree> keys(raw);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    const TGdkEventPtr event(gdk_event_new(type));
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = mods;
    event->key.keyval = keyval;
    event->key.hardware_keycode = count > 0 ? static_cast<guint16>(keys.get()[0].keycode) : 0;
    event->key.group = count > 0 ? static_cast<guint8>(keys.get()[0].group) : 0;
    gdk_event_set_device(event.get(), gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event.get());
  }
}

}  // namespace tolvane::testing
