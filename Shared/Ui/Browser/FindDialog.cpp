#include "Shared/Ui/Browser/FindDialog.h"

#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Shell/SignalConnect.h"

namespace tolvane {

namespace {

constexpr char kDataKey[] = "tolvane-find-dialog";

std::string WindowTitle() {
  const std::string& app = TApplication::Title();
  return app.empty() ? std::string("Find") : "Find - " + app;
}

}  // namespace

TFindDialog* TFindDialog::Of(WebKitWebView* view) {
  return view ? static_cast<TFindDialog*>(g_object_get_data(G_OBJECT(view), kDataKey)) : nullptr;
}

void TFindDialog::Show(WebKitWebView* view, GtkWindow* parent) {
  if (!view) return;
  TFindDialog* dialog = Of(view);
  if (!dialog) {
    dialog = new TFindDialog(view, parent);
    g_object_set_data_full(
        G_OBJECT(view), kDataKey, dialog,
        +[](gpointer p) { delete static_cast<TFindDialog*>(p); });
  } else if (parent && parent != dialog->FParent.Get()) {
    dialog->SetParent(parent);
  }
  gtk_widget_show(dialog->FWindow.Get());
  gtk_window_present(dialog->Window());
  // Ready to type over the last text.
  gtk_widget_grab_focus(dialog->FEntry);
  gtk_editable_select_region(GTK_EDITABLE(dialog->FEntry), 0, -1);
  // Shown again over the same page: its matches are highlighted again.
  if (gtk_entry_get_text_length(dialog->Entry()) > 0 && dialog->FSearchedText.empty()) dialog->TextChanged();
}

TFindDialog::TFindDialog(WebKitWebView* view, GtkWindow* parent) : FView(view) {
  FController = TGObjectPtr<WebKitFindController>::Ref(webkit_web_view_get_find_controller(view));
  Build();
  SetParent(parent);

  Connect<&TFindDialog::Found>(FController.Get(), "found-text", this);
  Connect<&TFindDialog::NotFound>(FController.Get(), "failed-to-find-text", this);
  // The dialog goes with its browser.
  g_signal_connect(FView, "destroy", G_CALLBACK(+[](GtkWidget* view, gpointer) {
                     g_object_set_data(G_OBJECT(view), kDataKey, nullptr);
                   }),
                   this);
  Connect<&TFindDialog::LoadChanged>(FView, "load-changed", this);
}

TFindDialog::~TFindDialog() {
  g_signal_handlers_disconnect_by_data(FController.Get(), this);
  g_signal_handlers_disconnect_by_data(FView, this);
  if (FParent) g_signal_handlers_disconnect_by_data(FParent.Get(), this);
  g_signal_handlers_disconnect_by_data(FWindow.Get(), this);
  gtk_widget_destroy(FWindow.Get());
}

void TFindDialog::Build() {
  FWindow = TGObjectPtr<GtkWidget>::Ref(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* window = Window();
  gtk_window_set_title(window, WindowTitle().c_str());
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_style_context_add_class(gtk_widget_get_style_context(FWindow.Get()), "tolvane-find");

  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 8);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 8);
  gtk_container_set_border_width(GTK_CONTAINER(grid), 12);
  gtk_container_add(GTK_CONTAINER(window), grid);

  GtkWidget* label = gtk_label_new_with_mnemonic("Fi_nd:");
  FEntry = gtk_entry_new();
  gtk_entry_set_width_chars(GTK_ENTRY(FEntry), 28);
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), FEntry);
  // The label is linked to the field, but GTK does not give a screen reader its text as the name.
  atk_object_set_name(gtk_widget_get_accessible(FEntry), "Find");
  GtkWidget* previous = gtk_button_new_with_mnemonic("_Previous");
  GtkWidget* next = gtk_button_new_with_mnemonic("N_ext");
  gtk_widget_set_tooltip_text(previous, "Find the previous match (Shift+Enter)");
  gtk_widget_set_tooltip_text(next, "Find the next match (Enter)");
  gtk_grid_attach(GTK_GRID(grid), label, 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), FEntry, 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), previous, 2, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), next, 3, 0, 1, 1);

  GtkWidget* options = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  FMatchCase = gtk_check_button_new_with_mnemonic("Match _case");
  FWrapAround = gtk_check_button_new_with_mnemonic("_Wrap around");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(FWrapAround), TRUE);
  gtk_box_pack_start(GTK_BOX(options), FMatchCase, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(options), FWrapAround, FALSE, FALSE, 0);
  gtk_grid_attach(GTK_GRID(grid), options, 1, 1, 1, 1);

  FStatus = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(FStatus), 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(FStatus), "tolvane-find-status");
  gtk_grid_attach(GTK_GRID(grid), FStatus, 1, 2, 3, 1);
  if (OnSearch) {
    FSearchButton = gtk_button_new_with_mnemonic("Search _all pages…");
    gtk_widget_set_tooltip_text(FSearchButton, "Search every page of the publication (Ctrl+Shift+F)");
    gtk_grid_attach(GTK_GRID(grid), FSearchButton, 2, 1, 2, 1);
    g_signal_connect(FSearchButton, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                       TApplication::Guard([&] {
                         auto* dialog = static_cast<TFindDialog*>(self);
                         WebKitWebView* view = dialog->FView;
                         GtkWindow* parent = dialog->FParent.Get();
                         dialog->Close();
                         if (OnSearch) OnSearch(view, parent);
                       });
                     }),
                     this);
  }

  Connect<&TFindDialog::TextChanged>(FEntry, "changed", this);
  Connect<&TFindDialog::FindNext>(FEntry, "activate", this);
  Connect<&TFindDialog::FindNext>(next, "clicked", this);
  Connect<&TFindDialog::FindPrevious>(previous, "clicked", this);
  // A changed option counts the matches afresh, from the match shown now.
  for (GtkWidget* option : {FMatchCase, FWrapAround}) Connect<&TFindDialog::OptionToggled>(option, "toggled", this);
  Connect<&TFindDialog::KeyPress>(FWindow.Get(), "key-press-event", this);
  // Hidden, kept for the next time, even when closing failed.
  Connect<&TFindDialog::CloseBox, TRUE>(FWindow.Get(), "delete-event", this);
  gtk_widget_show_all(grid);
}

void TFindDialog::SetParent(GtkWindow* parent) {
  if (FParent) g_signal_handlers_disconnect_by_data(FParent.Get(), this);
  FParent = TGObjectPtr<GtkWindow>::Ref(parent);
  gtk_window_set_transient_for(Window(), parent);
  if (!parent) return;
  // A closed pop-up is only hidden: its dialog closes with it.
  Connect<&TFindDialog::Close>(parent, "hide", this);
}

guint32 TFindDialog::Options() const {
  guint32 options = 0;
  if (!gtk_toggle_button_get_active(MatchCase())) options |= WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE;
  if (gtk_toggle_button_get_active(WrapAround())) options |= WEBKIT_FIND_OPTIONS_WRAP_AROUND;
  return options;
}

void TFindDialog::TextChanged() {
  // The page is searched while the text is typed, as in a browser's find bar.
  if (gtk_entry_get_text_length(Entry()) == 0) {
    webkit_find_controller_search_finish(FController.Get());
    FSearchedText.clear();
    FMatchCount = -1;
    FPending.clear();
    ShowStatus("", false);
    return;
  }
  Search(false);
}

void TFindDialog::OptionToggled() {
  // The engine starts a search of the same text after the current match: one step back and one
  // forward count the matches afresh and keep the current match where a changed option allows.
  if (FSearchedText.empty() || gtk_entry_get_text_length(Entry()) == 0) {
    TextChanged();
    return;
  }
  FSearchedText.clear();
  Search(true);
  Search(false);
}

void TFindDialog::Search(bool backwards) {
  const std::string text = gtk_entry_get_text(Entry());
  if (text.empty()) return;
  const guint32 options = Options();
  if (text == FSearchedText && options == FSearchedOptions) {
    // The same search: a step from the current match.
    FPending.push_back(backwards ? TAsk::Previous : TAsk::Next);
    if (backwards) webkit_find_controller_search_previous(FController.Get());
    else webkit_find_controller_search_next(FController.Get());
    return;
  }
  FSearchedText = text;
  FSearchedOptions = options;
  FPending.push_back(TAsk::Fresh);
  webkit_find_controller_search(FController.Get(), text.c_str(),
                                options | (backwards ? WEBKIT_FIND_OPTIONS_BACKWARDS : 0), kMaxMatches);
}

void TFindDialog::FindNext() { Search(false); }

void TFindDialog::FindPrevious() { Search(true); }

void TFindDialog::Found(guint count) {
  const TAsk ask = FPending.empty() ? TAsk::Next : FPending.front();
  if (!FPending.empty()) FPending.pop_front();
  // Only a fresh search reports the number of matches; a step reports the one it moved to.
  if (ask == TAsk::Fresh) FMatchCount = count > kMaxMatches ? static_cast<int>(kMaxMatches) + 1 : static_cast<int>(count);
  if (FMatchCount > static_cast<int>(kMaxMatches)) {
    ShowStatus("More than " + std::to_string(kMaxMatches) + " matches", false);
  } else if (FMatchCount >= 0) {
    ShowStatus(FMatchCount == 1 ? std::string("1 match") : std::to_string(FMatchCount) + " matches", false);
  }
}

void TFindDialog::NotFound() {
  const TAsk ask = FPending.empty() ? TAsk::Fresh : FPending.front();
  if (!FPending.empty()) FPending.pop_front();
  if (ask == TAsk::Fresh || FMatchCount <= 0) {
    FMatchCount = 0;
    ShowStatus("Not found", true);
    return;
  }
  // Matches exist, but none further this way without wrapping around.
  ShowStatus(ask == TAsk::Previous ? "Reached the top of the page" : "Reached the end of the page", false);
}

void TFindDialog::ShowStatus(const std::string& text, bool error) {
  gtk_label_set_text(GTK_LABEL(FStatus), text.c_str());
  // The entry shows a miss the theme's way (GTK's "error" class), no box, no beep.
  GtkStyleContext* style = gtk_widget_get_style_context(FEntry);
  if (error) gtk_style_context_add_class(style, GTK_STYLE_CLASS_ERROR);
  else gtk_style_context_remove_class(style, GTK_STYLE_CLASS_ERROR);
}

std::string TFindDialog::Status() const { return gtk_label_get_text(GTK_LABEL(FStatus)); }

void TFindDialog::Close() {
  gtk_widget_hide(FWindow.Get());
  webkit_find_controller_search_finish(FController.Get());
  // Shown again, the dialog searches afresh (and highlights again).
  FSearchedText.clear();
  FPending.clear();
}

void TFindDialog::LoadChanged(WebKitLoadEvent event) {
  // Another page: the engine forgot the search; the next Enter searches afresh.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  FSearchedText.clear();
  FMatchCount = -1;
  ShowStatus("", false);
}

bool TFindDialog::CloseBox(GdkEvent*) {
  Close();
  return true;
}

bool TFindDialog::KeyPress(const GdkEventKey& key) {
  const auto mods = static_cast<GdkModifierType>(key.state & gtk_accelerator_get_default_mod_mask());
  if (key.keyval == GDK_KEY_Escape && mods == 0) {
    Close();
    return true;
  }
  const bool enter = key.keyval == GDK_KEY_Return || key.keyval == GDK_KEY_KP_Enter || key.keyval == GDK_KEY_ISO_Enter;
  if (enter && mods == GDK_SHIFT_MASK) {
    FindPrevious();
    return true;
  }
  // Plain Enter: next, also from an option; a focused Next or Previous button takes its own.
  if (enter && mods == 0 && GTK_IS_TOGGLE_BUTTON(gtk_window_get_focus(Window()))) {
    FindNext();
    return true;
  }
  return false;
}

}  // namespace tolvane
