// The window that hosts the publication, as the shared modules (browser windows, script
// bridge) see it, without knowing the runtime's main window class.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {

class TGlobalMainForm {
public:
  TGlobalMainForm() = default;
  virtual ~TGlobalMainForm();
  TGlobalMainForm(const TGlobalMainForm&) = delete;
  TGlobalMainForm& operator=(const TGlobalMainForm&) = delete;

  // True: browser windows suppress script errors of pages; false: the user is asked about
  // each one. Read by a browser window once, when it is created.
  bool HideJavaScriptError = true;
  // True: readers can select and copy page text; false (the default): they cannot. Read by
  // the first browser window (pop-ups share its user content).
  bool AllowTextSelection = false;

  // True when the host is the runtime.
  virtual bool IsRuntime() = 0;
  // Opens a file named by a page; true when something was opened.
  virtual bool OpenFile(const std::string& filePath) = 0;
  // Plays a wave sound from the archive, once or looping; true when playback started.
  virtual bool PlayWavSound(const std::string& wavPath, bool loop) = 0;
  // Stops the sound that plays, if any; true on success.
  virtual bool StopWavSound() = 0;
  // Decides whether a navigation target is a file to save or run, and handles it; true means
  // the caller cancels the navigation.
  virtual bool HandleDownloableFiles(const std::string& url) = 0;

  // The top-level window; null before the derived class has made it.
  GtkWindow* Window() const { return FWindow ? GTK_WINDOW(FWindow.Get()) : nullptr; }
  std::string Caption() const;
  // Position of the window's outer frame in screen coordinates, and its size.
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;

  // Closes the window the normal way, as its close box does (the close handler runs).
  virtual void Close() = 0;
  // True from the moment the window was asked to close: no page shows a dialog any more.
  virtual bool Closing() const { return false; }

protected:
  TGObjectPtr<GtkWidget> FWindow;
};

// The running host window: null until the main window's creation handler assigns it, and
// again after the entry point has finished with the main window. Not owned.
extern TGlobalMainForm* GlobalMainForm;

}  // namespace tolvane
