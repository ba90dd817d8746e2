#include "Runtime/Ui/RestrictedForm.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Styles/DialogFrame.h"
#include "Shared/Ui/Shell/SignalConnect.h"

namespace tolvane {

TRestrictedForm::TRestrictedForm() {
  FForm = TGObjectPtr<GtkWidget>::Ref(gtk_dialog_new());
  GtkWindow* window = Form();
  gtk_window_set_title(window, "");
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  SetDialogFrame(window);
  gtk_window_set_icon(window, TApplication::Icon());

  // The form's layout: picture at 16,16 (32 x 32), field at 64,16 (225 x 22), client 313 x 54.
  GtkWidget* fixed = gtk_fixed_new();
  gtk_widget_set_size_request(fixed, 313, 54);
  GtkWidget* image = gtk_image_new_from_resource("/org/tolvane/runtime/key.png");
  gtk_widget_set_size_request(image, 32, 32);
  gtk_fixed_put(GTK_FIXED(fixed), image, 16, 16);
  FInputEdit = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(FInputEdit), FALSE);
  gtk_entry_set_activates_default(GTK_ENTRY(FInputEdit), FALSE);
  gtk_widget_set_size_request(FInputEdit, 225, 22);
  gtk_fixed_put(GTK_FIXED(fixed), FInputEdit, 64, 16);
  // The prompt has no visible label: a screen reader says what the field and the picture are.
  atk_object_set_name(gtk_widget_get_accessible(FInputEdit), "Password");
  AtkObject* picture = gtk_widget_get_accessible(image);
  atk_object_set_name(picture, "Key");
  atk_object_set_description(picture, "This publication opens with a password");

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(window));
  gtk_container_set_border_width(GTK_CONTAINER(content), 0);
  gtk_box_pack_start(GTK_BOX(content), fixed, TRUE, TRUE, 0);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_hide(gtk_dialog_get_action_area(GTK_DIALOG(window)));
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_widget_show_all(fixed);
  gtk_widget_grab_focus(FInputEdit);

  Connect<&TRestrictedForm::InputEditChange>(FInputEdit, "changed", this);
  // Escape (the dialog's own "close" binding) and Enter do nothing; once the password is in,
  // no key reaches the field.
  g_signal_connect(window, "key-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer self) -> gboolean {
                     auto* form = static_cast<TRestrictedForm*>(self);
                     return form->FAccepted || key->keyval == GDK_KEY_Escape ||
                            key->keyval == GDK_KEY_Return || key->keyval == GDK_KEY_KP_Enter ||
                            key->keyval == GDK_KEY_ISO_Enter;
                   }),
                   this);
  // The close box is ignored while the prompt waits to close after the right password. The
  // generic "event" signal comes before "delete-event", where GtkDialog's own handler (connected
  // when the dialog is made) would answer first.
  g_signal_connect(window, "event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent* event, gpointer self) -> gboolean {
                     return event->type == GDK_DELETE && static_cast<TRestrictedForm*>(self)->FAccepted;
                   }),
                   this);
}

// Callbacks are cut off before the widgets go: a late check finds a null pointer in FAlive, the
// timer cannot fire on a dead form, and destroying the window sends no signal back into this
// object.
TRestrictedForm::~TRestrictedForm() {
  *FAlive = nullptr;
  if (FAcceptSource) g_source_remove(FAcceptSource);
  if (FActive == this) FActive = nullptr;
  g_signal_handlers_disconnect_by_data(FInputEdit, this);
  g_signal_handlers_disconnect_by_data(FForm.Get(), this);
  gtk_widget_destroy(FForm.Get());
}

void TRestrictedForm::SetCaption(const std::string& caption) {
  gtk_window_set_title(Form(), caption.c_str());
}

void TRestrictedForm::InputEditChange() {
  if (FAccepted) return;
  FChangedAt = g_get_monotonic_time();
  TApplication::Diag("password-changed");
  if (FInput.IsSlow()) {
    if (!FChecking) StartCheck();  // else the running check starts the next one when it ends
    return;
  }
  if (!FInput.Check(gtk_entry_get_text(InputEdit())).Accepted) {
    TApplication::Diag("password-refused");  // the reader is never told
    return;
  }
  Accept(FChangedAt + kAcceptDelayMs * 1000);
}

// What a worker hands back to the main thread.
struct TRestrictedForm::TCheckPost {
  // Shared with the form, so the cell itself outlives it; the pointer inside is read and cleared
  // on the main thread only.
  std::shared_ptr<TRestrictedForm*> Alive;
  std::string Text;
  TAccessPassword::TCheck Result;
  ~TCheckPost() { std::fill(Text.begin(), Text.end(), '\0'); }
};

void TRestrictedForm::StartCheck() {
  FChecking = true;
  auto post = std::make_unique<TCheckPost>();
  post->Alive = FAlive;
  post->Text = gtk_entry_get_text(InputEdit());
  // The password is copied into the thread, which may still be running after the form is gone.
  std::thread([password = FInput, post = std::move(post)]() mutable {
    post->Result = password.Check(post->Text);
    // GTK may be used on the main thread only, so the result travels back as an idle callback. The
    // released post belongs to that callback, whose unique_ptr frees it even when the form is
    // gone.
    g_idle_add(
        +[](gpointer data) -> gboolean {
          std::unique_ptr<TCheckPost> p(static_cast<TCheckPost*>(data));
          if (TRestrictedForm* form = *p->Alive) {
            TApplication::Guard([&] { form->CheckDone(p->Text, std::move(p->Result)); });
          }
          return G_SOURCE_REMOVE;
        },
        post.release());
  }).detach();
}

void TRestrictedForm::CheckDone(const std::string& text, TAccessPassword::TCheck result) {
  FChecking = false;
  if (FAccepted) return;
  // The field may have changed while the check ran: only its present text counts.
  if (!TAccessPassword::SameBytes(gtk_entry_get_text(InputEdit()), text)) {
    StartCheck();
    return;
  }
  if (!result.Accepted) {
    TApplication::Diag("password-refused");
    return;
  }
  FKey = std::move(result.Key);
  Accept(std::max(FChangedAt + kAcceptDelayMs * 1000, g_get_monotonic_time()));
}

void TRestrictedForm::Accept(std::int64_t closeAt) {
  FAccepted = true;
  gtk_editable_set_editable(GTK_EDITABLE(FInputEdit), FALSE);
  TApplication::Diag("password-accepted");
  const std::int64_t wait = std::max<std::int64_t>(0, closeAt - g_get_monotonic_time());
  // Rounded up to whole milliseconds so that the prompt never closes early: 499200 microseconds
  // give 500 ms.
  FAcceptSource = g_timeout_add(
      static_cast<guint>((wait + 999) / 1000),
      +[](gpointer self) -> gboolean {
        auto* form = static_cast<TRestrictedForm*>(self);
        // Returning G_SOURCE_REMOVE ends this source, so its ID is cleared first; otherwise Cancel
        // or the destructor would remove a source that no longer exists.
        form->FAcceptSource = 0;
        gtk_dialog_response(GTK_DIALOG(form->Form()), GTK_RESPONSE_OK);
        return G_SOURCE_REMOVE;
      },
      this);
}

int TRestrictedForm::ShowModal() {
  FActive = this;
  TApplication::Diag("password-prompt-shown");
  const int response = gtk_dialog_run(GTK_DIALOG(Form()));
  FActive = nullptr;
  // Only hidden here: the widgets live until the destructor, and Key can still be read.
  gtk_widget_hide(FForm.Get());
  return response;
}

void TRestrictedForm::Cancel() {
  // A pending accept timer must go first, or it could still answer OK after the cancel; the key is
  // then reset so that Key returns an unset one.
  if (FAcceptSource) g_source_remove(std::exchange(FAcceptSource, 0u));
  FAccepted = false;
  FKey = TContentKey();
  gtk_dialog_response(GTK_DIALOG(Form()), GTK_RESPONSE_DELETE_EVENT);
}

}  // namespace tolvane
