// Driving the GTK main loop and a web view's script from a window test.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

#include "Shared/Ui/GObjectPtr.h"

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

inline void PumpFor(std::chrono::milliseconds time) { PumpUntil([] { return false; }, time); }

// Evaluates script in the view's main frame; the value as text, or "error: ..." when it threw.
inline std::string Eval(WebKitWebView* view, const std::string& script) {
  struct TState { bool Done = false; std::string Value; } state;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<TState*>(data);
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
      &state);
  PumpUntil([&] { return state.Done; });
  return state.Value;
}

}  // namespace tolvane::testing
