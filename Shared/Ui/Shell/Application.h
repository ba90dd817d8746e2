// The application object of the program: its title, its message boxes, the handling of
// exceptions that escape event handlers, and the diagnostics switch.
#pragma once

#include <gtk/gtk.h>

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace tolvane {

class TApplication {
public:
  // The title derived from an executable's file name: the name without its folder, cut at its
  // first ".", every character after the first in lower case ("MyBook.exe" -> "Mybook").
  static std::string TitleFromExeName(std::string_view exePath);

  // Set once by the entry point, before any window exists.
  static void SetTitle(std::string title) { FTitle = std::move(title); }
  static const std::string& Title() { return FTitle; }

  // A modal message box with the application title as caption and an OK button only; parent
  // may be null. Runs its own loop and returns when the box is closed.
  static void MessageBox(GtkWindow* parent, const std::string& text,
                         GtkMessageType type = GTK_MESSAGE_OTHER);
  // The same with a caption of its own.
  static void MessageBox(GtkWindow* parent, const std::string& text, GtkMessageType type,
                         const std::string& caption);

  // Runs a modal dialog in its own loop and returns its response. While any runs, the event
  // that opened it is still on the stack: windows must not be destroyed then (see CancelModals).
  static int RunModal(GtkDialog* dialog);
  static bool InModal() { return FModalDepth > 0; }
  // Counts a dialog loop that the program does not run through RunModal (the engine's print
  // dialog) as a modal one, for as long as the scope lasts.
  class TModalScope {
  public:
    TModalScope() { ++FModalDepth; }
    ~TModalScope() { --FModalDepth; }
    TModalScope(const TModalScope&) = delete;
    TModalScope& operator=(const TModalScope&) = delete;
  };
  // Answers every modal dialog that is running with GTK_RESPONSE_DELETE_EVENT (as its close box
  // would), so that their loops end; used when the program has to close.
  static void CancelModals();

  // Shows an exception that escaped an event handler (application title as caption, error
  // icon, OK); the program goes on. Nothing is logged.
  static void ShowException(const std::exception& e);
  static void ShowUnknownException();

  // Runs an event handler body so that no C++ exception crosses back into GLib.
  template <typename F>
  static void Guard(F&& body) noexcept {
    try {
      body();
    } catch (const std::exception& e) {
      ShowException(e);
    } catch (...) {
      ShowUnknownException();
    }
  }
  // The same for a handler with a result; fallback is returned after an exception.
  template <typename R, typename F>
  static R Guard(R fallback, F&& body) noexcept {
    try {
      return body();
    } catch (const std::exception& e) {
      ShowException(e);
    } catch (...) {
      ShowUnknownException();
    }
    return fallback;
  }

  // The program's own icon (from the resource bundle), also set as the default icon of every
  // window; null only when the bundle is broken.
  static GdkPixbuf* Icon();

  // Diagnostics switch: when the environment variable TOLVANE_DIAGNOSTICS is set to 1 at start,
  // the program writes one line per window event (shown, geometry, state, load finished) to
  // standard error, each prefixed "tolvane-diag: " and the milliseconds since the process began.
  // Off by default; the value is read once.
  static bool Diagnostics();
  static void Diag(const std::string& line);
  // One step of the start-up, "startup-step NAME MICROSECONDS" with the time read from
  // CLOCK_MONOTONIC as it is (not since the process began), so that a benchmark that started the
  // process can place every step after its fork. A step may be written after it happened, with
  // the time read then (StepClock).
  static long long StepClock();
  static void DiagStep(const char* step, long long atMicroseconds = StepClock());

private:
  static inline std::string FTitle;
  static inline int FModalDepth = 0;
};

}  // namespace tolvane
