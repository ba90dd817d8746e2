// The access password prompt: a small dialog with the key picture and a masked field, shown
// before the main window. It closes by itself half a second after the field holds exactly the
// password; it has no buttons, and Escape and Enter do nothing.
//
// A hashed password costs a key derivation per check (about 250 ms), so typing never waits for
// it: the check runs on a worker thread, one at a time, always on the field's latest text, and
// the prompt closes half a second after the right text was typed or as soon as the check has
// confirmed it, whichever is later.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <string>

#include "Runtime/Core/AccessPassword.h"

#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {

class TRestrictedForm {
public:
  TRestrictedForm();
  ~TRestrictedForm();
  TRestrictedForm(const TRestrictedForm&) = delete;
  TRestrictedForm& operator=(const TRestrictedForm&) = delete;

  // The expected password (the setting as read); set before ShowModal.
  void SetInput(TAccessPassword password) { FInput = std::move(password); }
  // After GTK_RESPONSE_OK: the key that opens a protected publication (unset otherwise).
  const TContentKey& Key() const { return FKey; }
  void SetCaption(const std::string& caption);

  // Runs the prompt in its own loop. GTK_RESPONSE_OK when the password was typed; anything
  // else when the prompt was closed.
  int ShowModal();
  // Closes the prompt as its close box does (used on SIGTERM and the like).
  void Cancel();

  // The prompt being shown, or null.
  static TRestrictedForm* Active() { return FActive; }

  // A worker checks the field's text now (a slow password's checks run one after another).
  bool Checking() const { return FChecking; }

  GtkWindow* Form() const { return GTK_WINDOW(FForm.Get()); }
  GtkEntry* InputEdit() const { return GTK_ENTRY(FInputEdit); }

  // The delay between the right text and the prompt closing.
  static constexpr guint kAcceptDelayMs = 500;

private:
  struct TCheckPost;
  void InputEditChange();
  void StartCheck();
  void CheckDone(const std::string& text, TAccessPassword::TCheck result);
  void Accept(std::int64_t closeAt);

  TGObjectPtr<GtkWidget> FForm;
  GtkWidget* FInputEdit = nullptr;  // owned by FForm
  TAccessPassword FInput;
  TContentKey FKey;
  bool FAccepted = false;
  bool FChecking = false;       // a worker checks a text now
  std::int64_t FChangedAt = 0;  // monotonic time of the field's last change
  // Cleared when the form goes, so that a check finishing later finds no form.
  std::shared_ptr<TRestrictedForm*> FAlive = std::make_shared<TRestrictedForm*>(this);
  guint FAcceptSource = 0;
  static inline TRestrictedForm* FActive = nullptr;
};

}  // namespace tolvane
