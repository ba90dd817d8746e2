/*
 * Searches a publication as the text in an entry changes and fills a list with the hits, using one
 * window object stored as data on its web view. Show finds or makes that object, and Refresh
 * rebuilds the list from the entry's text after each edit and each state change of the search.
 * Refresh leaves the snippet labels empty and starts an idle source that fills them through
 * NextSnippet, so whatever empties the results must stop that source first. Open starts loading a
 * page and leaves the word to mark in FHighlight, which LoadChanged uses when the load has
 * finished.
 */
#include "Runtime/Ui/SearchWindow.h"

#include <algorithm>

#include "Runtime/Core/TvpUrl.h"
#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Shell/SignalConnect.h"

namespace tolvane {

namespace {

// The name under which the window hangs on its web view. Of, Show and the view's "destroy" handler
// must use the same one.
constexpr char kDataKey[] = "tolvane-search-window";

std::string WindowTitle() {
  const std::string& app = TApplication::Title();
  return app.empty() ? std::string("Search") : "Search - " + app;
}

std::string Escaped(std::string_view text) {
  const TGCharPtr escaped(g_markup_escape_text(text.data(), static_cast<gssize>(text.size())));
  return escaped.get();
}

// The snippet as Pango markup, its marked words in bold.
std::string SnippetMarkup(const TSnippet& snippet) {
  // Marks are byte ranges, end excluded, in the unescaped text, so the text is cut first and each
  // piece escaped after. They must rise and not overlap, or from - at would wrap around. For "a
  // red fox" with the mark (2, 5) the result is "a <b>red</b> fox".
  std::string out;
  std::size_t at = 0;
  for (const auto& [from, to] : snippet.Marks) {
    out += Escaped(std::string_view(snippet.Text).substr(at, from - at));
    out += "<b>" + Escaped(std::string_view(snippet.Text).substr(from, to - from)) + "</b>";
    at = to;
  }
  return out + Escaped(std::string_view(snippet.Text).substr(at));
}

}  // namespace

TSearchWindow* TSearchWindow::Of(WebKitWebView* view) {
  return view ? static_cast<TSearchWindow*>(g_object_get_data(G_OBJECT(view), kDataKey)) : nullptr;
}

void TSearchWindow::Show(WebKitWebView* view, GtkWindow* parent, std::shared_ptr<TPublicationSearch> search) {
  // Without a view or a search nothing is shown. A window that exists already keeps the search
  // object it was made with; the one passed here is used only for a new window.
  if (!view || !search) return;
  TSearchWindow* window = Of(view);
  if (!window) {
    window = new TSearchWindow(view, parent, std::move(search));
    // The view now owns the window: clearing or replacing this data runs the delete, so nothing
    // else may delete it.
    g_object_set_data_full(
        G_OBJECT(view), kDataKey, window, +[](gpointer p) { delete static_cast<TSearchWindow*>(p); });
  } else if (parent && parent != window->FParent.Get()) {
    window->SetParent(parent);
  }
  gtk_widget_show(window->FWindow.Get());
  gtk_window_present(window->Window());
  gtk_widget_grab_focus(window->FEntry);
  gtk_editable_select_region(GTK_EDITABLE(window->FEntry), 0, -1);
  // Refresh also runs for a window shown again, because Close stopped the filling of its snippets
  // and only Refresh starts it anew.
  window->FSearch->Start();
  window->Refresh();
}

TSearchWindow::TSearchWindow(WebKitWebView* view, GtkWindow* parent, std::shared_ptr<TPublicationSearch> search)
    : FView(view), FSearch(std::move(search)) {
  Build();
  SetParent(parent);
  // The callback holds a bare pointer to this window, so the destructor has to call Unwatch with
  // the same key.
  FSearch->Watch(this, [this] { StateChanged(); });
  // Clearing the data deletes the window while the view is being destroyed but is still a valid
  // object, which the destructor needs to disconnect its handlers from it.
  g_signal_connect(FView, "destroy", G_CALLBACK(+[](GtkWidget* v, gpointer) {
                     g_object_set_data(G_OBJECT(v), kDataKey, nullptr);
                   }),
                   this);
  Connect<&TSearchWindow::LoadChanged>(FView, "load-changed", this);
}

TSearchWindow::~TSearchWindow() {
  // The idle source and the signal handlers all carry a bare pointer to this object, so they go
  // before the widgets do. The handlers on FWindow are removed before it is destroyed, so that its
  // destruction calls nothing here.
  StopSnippets();
  FSearch->Unwatch(this);
  g_signal_handlers_disconnect_by_data(FView, this);
  if (FParent) g_signal_handlers_disconnect_by_data(FParent.Get(), this);
  g_signal_handlers_disconnect_by_data(FWindow.Get(), this);
  gtk_widget_destroy(FWindow.Get());
}

void TSearchWindow::Build() {
  FWindow = TGObjectPtr<GtkWidget>::Ref(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* window = Window();
  gtk_window_set_title(window, WindowTitle().c_str());
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_default_size(window, 480, 420);
  gtk_window_set_skip_taskbar_hint(window, TRUE);
  gtk_style_context_add_class(gtk_widget_get_style_context(FWindow.Get()), "tolvane-search");

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_container_add(GTK_CONTAINER(window), box);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  GtkWidget* label = gtk_label_new_with_mnemonic("_Search for:");
  FEntry = gtk_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(FEntry), "Words in any page of this publication");
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), FEntry);
  gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), FEntry, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);

  FStatus = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(FStatus), 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(FStatus), "tolvane-search-status");
  gtk_box_pack_start(GTK_BOX(box), FStatus, FALSE, FALSE, 0);

  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  // The list never scrolls sideways, so long titles are ellipsized and snippets wrapped to keep
  // the rows from forcing the window wide.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_IN);
  FList = gtk_list_box_new();
  gtk_list_box_set_selection_mode(GTK_LIST_BOX(FList), GTK_SELECTION_BROWSE);
  // One click selects, as in a list of files; a double-click or Enter opens.
  gtk_list_box_set_activate_on_single_click(GTK_LIST_BOX(FList), FALSE);
  gtk_container_add(GTK_CONTAINER(scrolled), FList);
  gtk_box_pack_start(GTK_BOX(box), scrolled, TRUE, TRUE, 0);

  Connect<&TSearchWindow::TextChanged>(FEntry, "changed", this);
  Connect<&TSearchWindow::OpenSelected>(FEntry, "activate", this);
  Connect<&TSearchWindow::RowActivated>(FList, "row-activated", this);
  // GTK gives a key press to the window before the focused widget, so the arrows move in the list
  // and Enter opens a page while the entry keeps the focus.
  Connect<&TSearchWindow::KeyPress>(FWindow.Get(), "key-press-event", this);
  Connect<&TSearchWindow::CloseBox, TRUE>(FWindow.Get(), "delete-event", this);
  gtk_widget_show_all(box);
}

void TSearchWindow::SetParent(GtkWindow* parent) {
  // The old parent's handler goes first, or hiding that window would still close this one. With a
  // null parent the window is transient for nothing and no "hide" is watched.
  if (FParent) g_signal_handlers_disconnect_by_data(FParent.Get(), this);
  FParent = TGObjectPtr<GtkWindow>::Ref(parent);
  gtk_window_set_transient_for(Window(), parent);
  if (parent) Connect<&TSearchWindow::Close>(parent, "hide", this);
}

void TSearchWindow::TextChanged() { Refresh(); }

// Text typed before the index was there is searched again here, so its hits appear without another
// key press.
void TSearchWindow::StateChanged() { Refresh(); }

void TSearchWindow::StopSnippets() {
  // Zero means that no source is pending. NextSnippet sets it to zero itself before it ends the
  // source, so a source that has gone is not removed a second time.
  if (FSnippetSource) g_source_remove(FSnippetSource);
  FSnippetSource = 0;
}

void TSearchWindow::Refresh() {
  // This must come first: the idle source indexes both FSnippetLabels and FResults.Hits, which are
  // emptied below.
  StopSnippets();
  gtk_container_foreach(
      GTK_CONTAINER(FList), +[](GtkWidget* w, gpointer) { gtk_widget_destroy(w); }, nullptr);
  FSnippetLabels.clear();
  FResults = {};
  const std::string text = gtk_entry_get_text(Entry());
  // Only the missing index decides here; the state merely chooses between the failure message and
  // the waiting one. The list stays empty until a later Refresh.
  if (!FSearch->HasIndex()) {
    const bool failed = FSearch->State() == TPublicationSearch::TState::Failed;
    gtk_label_set_text(GTK_LABEL(FStatus), failed ? ("Search is not available: " + FSearch->Error()).c_str()
                                                  : "Preparing the search of this publication; this can take a moment.");
    return;
  }
  FResults = FSearch->Search(text, kMaxResults);
  const std::size_t found = FResults.Hits.size();
  std::string status;
  // An error outranks the count, and an empty query shows nothing rather than "No pages found".
  // With 49 hits the status is "49 pages"; with 50 the limit is reached and there may be more, so
  // it says "50 pages shown (the best first)".
  if (!FResults.Status.IsOk()) status = "Search is not available: " + FResults.Status.Message();
  else if (FResults.Query.Empty()) status = "";
  else if (found == 0) status = "No pages found";
  else if (found == 1) status = "1 page";
  else status = std::to_string(found) + (found >= kMaxResults ? " pages shown (the best first)" : " pages");
  // Names the respelt text that the hits belong to: 3 hits for "garden" give "3 pages for
  // “garden”".
  if (found > 0 && !FResults.Respelt.empty()) status += " for \u201c" + FResults.Respelt + "\u201d";
  gtk_label_set_text(GTK_LABEL(FStatus), status.c_str());
  for (const TSearchHit& hit : FResults.Hits) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_container_set_border_width(GTK_CONTAINER(box), 4);
    GtkWidget* title = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(title), ("<b>" + Escaped(hit.Title.empty() ? hit.Name : hit.Title) + "</b>").c_str());
    gtk_label_set_xalign(GTK_LABEL(title), 0);
    gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
    GtkWidget* snippet = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(snippet), 0);
    gtk_label_set_line_wrap(GTK_LABEL(snippet), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(snippet), 60);
    gtk_label_set_lines(GTK_LABEL(snippet), 2);
    gtk_label_set_ellipsize(GTK_LABEL(snippet), PANGO_ELLIPSIZE_END);
    gtk_style_context_add_class(gtk_widget_get_style_context(snippet), "tolvane-search-snippet");
    gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), snippet, FALSE, FALSE, 0);
    gtk_widget_set_tooltip_text(box, hit.Name.c_str());
    gtk_container_add(GTK_CONTAINER(FList), box);
    // One label is added per hit, in the same order, so position i means the same page in
    // FSnippetLabels, FResults.Hits and the list's rows.
    FSnippetLabels.push_back(snippet);
  }
  gtk_widget_show_all(FList);
  // With the first row selected, Enter opens the top hit without any arrow key.
  if (GtkListBoxRow* first = gtk_list_box_get_row_at_index(GTK_LIST_BOX(FList), 0)) {
    gtk_list_box_select_row(GTK_LIST_BOX(FList), first);
  }
  // Snippets read their pages: one at a time while the main loop is idle, so that typing
  // never waits for them.
  FNextSnippet = 0;
  if (!FSnippetLabels.empty()) {
    FSnippetSource = g_idle_add_full(
        G_PRIORITY_LOW,
        +[](gpointer self) -> gboolean {
          return TApplication::Guard(false, [&] { return static_cast<TSearchWindow*>(self)->NextSnippet(); })
                     ? G_SOURCE_CONTINUE
                     : G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
}

bool TSearchWindow::NextSnippet() {
  // Each call fills one label. With three labels the calls fill 0, 1 and 2 and return true, true
  // and false; false ends the idle source.
  if (FNextSnippet >= FSnippetLabels.size()) {
    FSnippetSource = 0;
    return false;
  }
  const std::size_t i = FNextSnippet++;
  const TSnippet snippet = FSearch->Snippet(FResults.Hits[i].Name, FResults);
  gtk_label_set_markup(GTK_LABEL(FSnippetLabels[i]), SnippetMarkup(snippet).c_str());
  if (FNextSnippet < FSnippetLabels.size()) return true;
  // GLib removes the source once false is returned, so its ID is forgotten here. SnippetsDone
  // reads the same zero.
  FSnippetSource = 0;
  return false;
}

std::string TSearchWindow::Status() const { return gtk_label_get_text(GTK_LABEL(FStatus)); }

std::vector<std::string> TSearchWindow::Listed() const {
  std::vector<std::string> names;
  for (const TSearchHit& hit : FResults.Hits) names.push_back(hit.Name);
  return names;
}

int TSearchWindow::Selected() const {
  GtkListBoxRow* row = gtk_list_box_get_selected_row(GTK_LIST_BOX(FList));
  return row ? gtk_list_box_row_get_index(row) : -1;
}

void TSearchWindow::Move(int by) {
  const int count = static_cast<int>(FResults.Hits.size());
  // Besides having nothing to select, an empty list would give clamp an upper bound of -1, below
  // its lower bound.
  if (count == 0) return;
  const int now = Selected();
  // The selection stops at both ends: with 5 hits, moving down from 4 stays at 4, and moving up
  // from 0 stays at 0. With no row selected, either direction selects the first.
  const int next = std::clamp(now < 0 ? 0 : now + by, 0, count - 1);
  GtkListBoxRow* row = gtk_list_box_get_row_at_index(GTK_LIST_BOX(FList), next);
  gtk_list_box_select_row(GTK_LIST_BOX(FList), row);
  // Keep the selected row in view; the entry keeps the focus, so typing goes on.
  GtkAdjustment* adjustment = gtk_list_box_get_adjustment(GTK_LIST_BOX(FList));
  GtkAllocation a;
  gtk_widget_get_allocation(GTK_WIDGET(row), &a);
  if (adjustment) gtk_adjustment_clamp_page(adjustment, a.y, a.y + a.height);
}

void TSearchWindow::OpenSelected() {
  const int selected = Selected();
  if (selected >= 0) Open(selected);
}

void TSearchWindow::RowActivated(GtkListBoxRow* row) { Open(gtk_list_box_row_get_index(row)); }

void TSearchWindow::Open(int position) {
  if (position < 0 || position >= static_cast<int>(FResults.Hits.size())) return;
  // The words as the page writes them, where its snippet found them; else as typed.
  FHighlight.clear();
  const TSnippet snippet = FSearch->Snippet(FResults.Hits[static_cast<std::size_t>(position)].Name, FResults);
  // Only the first mark is used: for the text "Red foxes" with the mark (4, 9) the highlight is
  // "foxes".
  if (!snippet.Marks.empty()) {
    FHighlight = snippet.Text.substr(snippet.Marks[0].first, snippet.Marks[0].second - snippet.Marks[0].first);
  } else {
    const std::string text = gtk_entry_get_text(Entry());
    // Takes the first word typed: in "  red fox" start is 2 and the next blank is at 5, so "red"
    // is taken. Without a blank after the word, substr stops at the end of the text. Blank text
    // leaves FHighlight empty and nothing is highlighted.
    const std::size_t start = text.find_first_not_of(" \t");
    if (start != std::string::npos) FHighlight = text.substr(start, text.find_first_of(" \t", start) - start);
  }
  webkit_web_view_load_uri(FView, TvpUrl(FResults.Hits[static_cast<std::size_t>(position)].Name).c_str());
}

void TSearchWindow::LoadChanged(WebKitLoadEvent event) {
  // Loads that were not started from the list find FHighlight empty and are left alone. It is
  // cleared after use, so the next page the reader goes to is not searched for the old word.
  if (event != WEBKIT_LOAD_FINISHED || FHighlight.empty()) return;
  WebKitFindController* find = webkit_web_view_get_find_controller(FView);
  webkit_find_controller_search(find, FHighlight.c_str(),
                                WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND, 1000);
  FHighlight.clear();
}

bool TSearchWindow::KeyPress(const GdkEventKey& key) {
  // The mask leaves out Caps Lock and Num Lock, so these do not disable the keys below. Presses
  // with Shift, Ctrl or Alt go on to the focused widget.
  const auto mods = static_cast<GdkModifierType>(key.state & gtk_accelerator_get_default_mod_mask());
  if (mods != 0) return false;
  switch (key.keyval) {
    case GDK_KEY_Escape:
      Close();
      return true;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
      Move(1);
      return true;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
      Move(-1);
      return true;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
      OpenSelected();
      return true;
    default:
      return false;
  }
}

void TSearchWindow::Close() {
  // The window is only hidden, so its text is still there when Show brings it back. FHighlight is
  // kept too, so a page still loading gets its highlight after the window has closed.
  StopSnippets();
  gtk_widget_hide(FWindow.Get());
}

bool TSearchWindow::CloseBox(GdkEvent*) {
  Close();
  // Returning true keeps GTK from destroying the window, which belongs to the view's data.
  return true;
}

}  // namespace tolvane
