// The access password prompt: a small dialog with the key picture and a masked field, shown
// before the main window. It closes by itself half a second after the field holds exactly the
// password; it has no buttons, and Escape and Enter do nothing.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "Shared/Ui/GObjectPtr.h"

namespace tolvane {

class TRestrictedForm {
public:
  TRestrictedForm();
  ~TRestrictedForm();
  TRestrictedForm(const TRestrictedForm&) = delete;
  TRestrictedForm& operator=(const TRestrictedForm&) = delete;

  // The expected password; set before ShowModal.
  std::string Input;
  void SetCaption(const std::string& caption);

  // Runs the prompt in its own loop. GTK_RESPONSE_OK when the password was typed; anything
  // else when the prompt was closed.
  int ShowModal();
  // Closes the prompt as its close box does (used on SIGTERM and the like).
  void Cancel();

  // Equal texts, byte for byte, letter case counting; the time taken does not depend on where
  // the texts differ.
  static bool SameText(std::string_view text, std::string_view password);

  // The prompt being shown, or null.
  static TRestrictedForm* Active() { return FActive; }

  GtkWindow* Form() const { return GTK_WINDOW(FForm.Get()); }
  GtkEntry* InputEdit() const { return GTK_ENTRY(FInputEdit); }

  // The delay between the right text and the prompt closing.
  static constexpr guint kAcceptDelayMs = 500;

private:
  void InputEditChange();

  TGObjectPtr<GtkWidget> FForm;
  GtkWidget* FInputEdit = nullptr;  // owned by FForm
  bool FAccepted = false;
  guint FAcceptSource = 0;
  static inline TRestrictedForm* FActive = nullptr;
};

}  // namespace tolvane
