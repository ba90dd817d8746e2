/*
 * Shows modal GTK dialogs, derives a title from a path, loads the icon and writes timed diagnostic
 * lines. Both exception reporters go through MessageBox, which runs its dialog by way of RunModal,
 * so the depth held in FModalDepth covers them as well. CancelModals leaves that counter alone: it
 * only answers the dialogs, and each RunModal then returns to its caller and counts itself out.
 */
#include "Shared/Ui/Shell/Application.h"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>

#include "Shared/Ui/Shell/GObjectPtr.h"
#include "Shared/Ui/Shell/PictureDecode.h"

// The resource bundle compiled from Resources/tolvane.gresource.xml. Naming its getter here
// keeps its object file (and the constructor that registers the bundle) in the link.
extern "C" GResource* tolvane_get_resource(void);

namespace tolvane {

namespace {

// Set during static initialization, so Diag's milliseconds count from there, while StepClock's
// values keep the system clock's own origin.
const auto kProcessStart = std::chrono::steady_clock::now();

std::string Utf8Lower(std::string_view text) {
  TGCharPtr lower(g_utf8_strdown(text.data(), static_cast<gssize>(text.size())));
  return lower ? std::string(lower.get()) : std::string(text);
}

}  // namespace

// "/opt/My.Book.exe" gives "My", since the cut is at the first dot of the file name; ".hidden"
// leaves nothing and gives an empty title.
std::string TApplication::TitleFromExeName(std::string_view exePath) {
  const auto slash = exePath.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? exePath : exePath.substr(slash + 1);
  const auto dot = name.find('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  if (name.empty()) return {};
  // The first character is kept as it is; it may take several bytes in UTF-8.
  std::size_t first = 1;
  // g_utf8_next_char needs valid UTF-8, so other names keep just their first byte as it is. For
  // "ÉCOLE" first becomes 2, and only "COLE" is lowered.
  if (g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
    first = static_cast<std::size_t>(g_utf8_next_char(name.data()) - name.data());
  }
  return std::string(name.substr(0, first)) + Utf8Lower(name.substr(first));
}

void TApplication::MessageBox(GtkWindow* parent, const std::string& text, GtkMessageType type) {
  MessageBox(parent, text, type, FTitle);
}

void TApplication::MessageBox(GtkWindow* parent, const std::string& text, GtkMessageType type,
                              const std::string& caption) {
  // The text goes in as an argument to "%s", so a percent sign in an exception's message is not
  // taken as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK,
                                             "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  Diag("message-box " + caption + ": " + text);
  if (!parent) gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  RunModal(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

int TApplication::RunModal(GtkDialog* dialog) {
  // A depth and not a flag: when a dialog opened from another closes, the count falls from 2 to 1
  // and InModal stays true.
  ++FModalDepth;
  const int response = gtk_dialog_run(dialog);
  --FModalDepth;
  Diag("dialog-closed");
  return response;
}

void TApplication::CancelModals() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (GTK_IS_DIALOG(w->data) && gtk_window_get_modal(GTK_WINDOW(w->data)) &&
        gtk_widget_get_visible(GTK_WIDGET(w->data))) {
      // The response only ends the dialog's loop; destroying the dialog is left to the code that
      // ran it, as MessageBox does.
      gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_DELETE_EVENT);
    }
  }
  g_list_free(windows);
}

void TApplication::ShowException(const std::exception& e) {
  MessageBox(nullptr, e.what(), GTK_MESSAGE_ERROR);
}

void TApplication::ShowUnknownException() {
  MessageBox(nullptr, "An unexpected error has occurred.", GTK_MESSAGE_ERROR);
}

GdkPixbuf* TApplication::Icon() {
  // Decoded on the first call only, and a null result is kept too. The static holds the reference,
  // so callers get a borrowed pointer.
  static TGObjectPtr<GdkPixbuf> icon = [] {
    (void)tolvane_get_resource();
    const TGBytesPtr png(g_resources_lookup_data("/org/tolvane/runtime/tolvane.png", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    gsize size = 0;
    const char* data = png ? static_cast<const char*>(g_bytes_get_data(png.get(), &size)) : nullptr;
    TGObjectPtr<GdkPixbuf> pixbuf = data ? DecodePicture({data, size}, "png") : TGObjectPtr<GdkPixbuf>();
    if (pixbuf) gtk_window_set_default_icon(pixbuf.Get());
    return pixbuf;
  }();
  return icon.Get();
}

bool TApplication::Diagnostics() {
  static const bool on = [] {
    const char* value = std::getenv("TOLVANE_DIAGNOSTICS");
    return value && std::string_view(value) == "1";
  }();
  return on;
}

void TApplication::Diag(const std::string& line) {
  if (!Diagnostics()) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - kProcessStart)
                      .count();
  std::fprintf(stderr, "tolvane-diag: %lld %s\n", static_cast<long long>(ms), line.c_str());
  std::fflush(stderr);
}

long long TApplication::StepClock() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // 5 s and 1234567 ns give 5001234; the division drops the rest below a microsecond.
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void TApplication::DiagStep(const char* step, long long atMicroseconds) {
  if (!Diagnostics()) return;
  Diag(std::string("startup-step ") + step + " " + std::to_string(atMicroseconds));
}

}  // namespace tolvane
