/*
 * Answers caption, position and size queries by asking GTK afresh on each call, falling back to an
 * empty string or 0 while there is no window.
 */
#include "Shared/Ui/GlobalMainForm.h"

namespace tolvane {

TGlobalMainForm* GlobalMainForm = nullptr;

TGlobalMainForm::~TGlobalMainForm() = default;

std::string TGlobalMainForm::Caption() const {
  const char* title = Window() ? gtk_window_get_title(Window()) : nullptr;
  // GTK returns null for an untitled window, and a std::string must not be built from null.
  return title ? title : "";
}

int TGlobalMainForm::Left() const {
  int x = 0, y = 0;
  if (Window()) gtk_window_get_position(Window(), &x, &y);
  return x;
}

int TGlobalMainForm::Top() const {
  int x = 0, y = 0;
  if (Window()) gtk_window_get_position(Window(), &x, &y);
  return y;
}

int TGlobalMainForm::Width() const {
  int w = 0, h = 0;
  // GTK's size leaves out the window manager's frame.
  if (Window()) gtk_window_get_size(Window(), &w, &h);
  return w;
}

int TGlobalMainForm::Height() const {
  int w = 0, h = 0;
  if (Window()) gtk_window_get_size(Window(), &w, &h);
  return h;
}

}  // namespace tolvane
