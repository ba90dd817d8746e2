/*
 * Answers questions about the host window by asking GTK each time, with nothing cached, and gives
 * empty or zero values while no window exists.
 */
#include "Shared/Ui/Shell/GlobalMainForm.h"

#include <utility>

namespace tolvane {

TGlobalMainForm* GlobalMainForm = nullptr;

TGlobalMainForm::~TGlobalMainForm() = default;

std::string TGlobalMainForm::Caption() const {
  // GTK returns null for a window without a title, and a std::string must not be built from null.
  const char* title = Window() ? gtk_window_get_title(Window()) : nullptr;
  return title ? title : "";
}

namespace {

// Position and size of the host window as GTK reports them; zeros before it exists.
std::pair<int, int> PositionOf(GtkWindow* window) {
  int x = 0, y = 0;
  if (window) gtk_window_get_position(window, &x, &y);
  return {x, y};
}

std::pair<int, int> SizeOf(GtkWindow* window) {
  int w = 0, h = 0;
  if (window) gtk_window_get_size(window, &w, &h);
  return {w, h};
}

}  // namespace

int TGlobalMainForm::Left() const { return PositionOf(Window()).first; }
int TGlobalMainForm::Top() const { return PositionOf(Window()).second; }
int TGlobalMainForm::Width() const { return SizeOf(Window()).first; }
int TGlobalMainForm::Height() const { return SizeOf(Window()).second; }

}  // namespace tolvane
