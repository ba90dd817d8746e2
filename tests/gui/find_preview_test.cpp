// The find dialog and the print preview of a browser window, on the real engine under Xvfb:
// browser windows as the runtime makes them (TBrowserForm), the real print to PDF and poppler.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Browser/BrowserForm.h"
#include "Shared/Ui/Browser/FindDialog.h"
#include "Shared/Ui/Shell/GObjectPtr.h"
#include "Shared/Ui/Print/PrintPreview.h"
#include "DialogSupport.h"
#include "MainLoopSupport.h"
#include "PrivateDisplaySupport.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Eval;
using testing::PumpFor;
using testing::PumpUntil;
using testing::SendKey;
using testing::TDialogAnswerer;

// The find tests step through matches and read back the highlighting: on a display of their own.
const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new testing::TPrivateDisplay);

// The process's windows that carry a style class.
std::vector<GtkWindow*> WindowsOfClass(const char* styleClass, bool visibleOnly) {
  std::vector<GtkWindow*> found;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    GtkWidget* widget = GTK_WIDGET(w->data);
    if (gtk_style_context_has_class(gtk_widget_get_style_context(widget), styleClass) &&
        (!visibleOnly || gtk_widget_get_visible(widget)))
      found.push_back(GTK_WINDOW(widget));
  }
  g_list_free(windows);
  return found;
}

bool MessageBoxShown() { return !testing::MessageDialogs().empty(); }

// Pixels of the engine's match highlighting (yellow) in the top left corner of the view, where
// the test pages keep their text, as the engine draws the page for itself: never what another
// test's window, on the display they share, covers of this one. -1 when the engine drew none.
int HighlightedPixels(WebKitWebView* view) {
  struct TShot {
    bool Done = false;
    cairo_surface_t* Surface = nullptr;
    ~TShot() {
      if (Surface) cairo_surface_destroy(Surface);
    }
  };
  const auto shot = std::make_shared<TShot>();
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        const auto s = testing::TakeShared<TShot>(data);
        s->Surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        s->Done = true;
      },
      testing::ShareWithCallback(shot));
  if (!PumpUntil([&] { return shot->Done; }) || !shot->Surface) return -1;
  cairo_surface_flush(shot->Surface);
  const int width = std::min(300, cairo_image_surface_get_width(shot->Surface)),
            height = std::min(60, cairo_image_surface_get_height(shot->Surface)),
            stride = cairo_image_surface_get_stride(shot->Surface);
  const unsigned char* pixels = cairo_image_surface_get_data(shot->Surface);
  int yellow = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // ARGB32: one 32-bit word in the machine's own order per pixel.
      std::uint32_t argb;
      std::memcpy(&argb, pixels + y * stride + x * 4, 4);
      const unsigned red = argb >> 16 & 0xFF, green = argb >> 8 & 0xFF, blue = argb & 0xFF;
      if (red > 200 && green > 200 && blue < 80) ++yellow;
    }
  }
  return yellow;
}

class FindPreviewTest : public ::testing::Test {
protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display (run under xvfb-run -a)";
    TApplication::SetTitle("Findtest");
  }
  void TearDown() override { FForms.clear(); }

  // A browser window as the runtime opens one for a pop-up, showing html.
  TBrowserForm& OpenBrowser(const std::string& html) {
    FForms.push_back(std::make_unique<TBrowserForm>(nullptr, nullptr));
    TBrowserForm& form = *FForms.back();
    gtk_window_set_default_size(form.Form(), 800, 600);
    gtk_widget_show(GTK_WIDGET(form.Form()));
    bool loaded = false;
    const gulong handler = g_signal_connect(form.WebBrowser, "load-changed",
                                            G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer done) {
                                              if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
                                            }),
                                            &loaded);
    webkit_web_view_load_html(form.WebBrowser, html.c_str(), "http://localhost/");
    EXPECT_TRUE(PumpUntil([&] { return loaded; }, 30s));
    g_signal_handler_disconnect(form.WebBrowser, handler);
    PumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(form.WebBrowser)); });
    return form;
  }

  std::vector<std::unique_ptr<TBrowserForm>> FForms;
};

// --- The find dialog ------------------------------------------------------------------------

TFindDialog& OpenFindWithCtrlF(TBrowserForm& form) {
  gtk_widget_grab_focus(GTK_WIDGET(form.WebBrowser));
  SendKey(GTK_WIDGET(form.WebBrowser), GDK_KEY_f, GDK_CONTROL_MASK);
  PumpUntil([&] { return TFindDialog::Of(form.WebBrowser) != nullptr; });  // after the page's turn
  TFindDialog* dialog = TFindDialog::Of(form.WebBrowser);
  if (!dialog) throw std::runtime_error("Ctrl+F opened no find dialog");
  return *dialog;
}

// Types text as the user would and waits for the engine's answer.
void Find(TFindDialog& dialog, const std::string& text) {
  gtk_entry_set_text(dialog.Entry(), text.c_str());
  EXPECT_TRUE(PumpUntil([&] { return dialog.Idle(); })) << text;
}

TEST_F(FindPreviewTest, FindCountsMatchesMatchCaseChangesTheCountAndAMissIsShownInTheDialog) {
  TBrowserForm& form = OpenBrowser(
      "<p>apple Apple APPLE pineapple</p><p>banana</p><p id=hidden style='display:none'>apple</p>");
  TFindDialog& dialog = OpenFindWithCtrlF(form);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(dialog.Window())));
  EXPECT_EQ(gtk_window_get_transient_for(dialog.Window()), form.Form());
  EXPECT_STREQ(gtk_window_get_title(dialog.Window()), "Find - Findtest");

  const struct {
    const char* Text;
    bool MatchCase;
    int Count;
    const char* Status;
  } cases[] = {
      {"apple", false, 4, "4 matches"},
      {"apple", true, 2, "2 matches"},
      {"APPLE", true, 1, "1 match"},
      {"Banana", false, 1, "1 match"},
      {"Banana", true, 0, "Not found"},
      {"cherry", false, 0, "Not found"},
      {"apple pine", false, 1, "1 match"},
  };
  for (const auto& c : cases) {
    gtk_toggle_button_set_active(dialog.MatchCase(), c.MatchCase);
    Find(dialog, c.Text);
    EXPECT_EQ(dialog.MatchCount(), c.Count) << c.Text << " match case " << c.MatchCase;
    EXPECT_EQ(dialog.Status(), c.Status) << c.Text << " match case " << c.MatchCase;
  }
  // A miss is told inside the dialog only.
  PumpFor(300ms);
  EXPECT_FALSE(MessageBoxShown());
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(dialog.Window())));
  // An empty text clears the count.
  Find(dialog, "");
  EXPECT_EQ(dialog.Status(), "");
}

TEST_F(FindPreviewTest, EnterAndShiftEnterStepThroughTheMatchesAndWrapAround) {
  TBrowserForm& form = OpenBrowser(
      "<input id=box><p id=a>word</p><p id=b>word</p><p id=c>word</p>"
      "<script>function at(){const s=getSelection();return s.rangeCount?s.anchorNode.parentNode.id:'none'}</script>");
  TFindDialog& dialog = OpenFindWithCtrlF(form);
  // Typed letter by letter, the search stays on the first match.
  for (const char* typed : {"w", "wo", "wor", "word"}) {
    Find(dialog, typed);
    EXPECT_EQ(Eval(form.WebBrowser, "at()"), "a") << typed;
  }
  ASSERT_EQ(dialog.MatchCount(), 3);

  const struct {
    const char* Name;
    guint Key;
    GdkModifierType Mods;
    const char* At;
  } steps[] = {
      {"Enter", GDK_KEY_Return, static_cast<GdkModifierType>(0), "b"},
      {"Enter", GDK_KEY_Return, static_cast<GdkModifierType>(0), "c"},
      {"Enter wraps", GDK_KEY_Return, static_cast<GdkModifierType>(0), "a"},
      {"Shift+Enter wraps back", GDK_KEY_Return, GDK_SHIFT_MASK, "c"},
      {"Shift+Enter", GDK_KEY_KP_Enter, GDK_SHIFT_MASK, "b"},
  };
  for (const auto& s : steps) {
    SendKey(GTK_WIDGET(dialog.Entry()), s.Key, s.Mods);
    EXPECT_TRUE(PumpUntil([&] { return dialog.Idle(); })) << s.Name;
    EXPECT_EQ(Eval(form.WebBrowser, "at()"), s.At) << s.Name;
    EXPECT_EQ(dialog.Status(), "3 matches") << s.Name;
  }

  // A changed option keeps the current match; without wrapping the search stops at the last
  // match and says so.
  gtk_toggle_button_set_active(dialog.WrapAround(), FALSE);
  ASSERT_TRUE(PumpUntil([&] { return dialog.Idle(); }));
  EXPECT_EQ(Eval(form.WebBrowser, "at()"), "b");
  const struct {
    const char* At;
    const char* Status;
  } ends[] = {
      {"c", "3 matches"}, {"none", "Reached the end of the page"}};
  for (const auto& e : ends) {
    dialog.FindNext();
    ASSERT_TRUE(PumpUntil([&] { return dialog.Idle(); }));
    EXPECT_EQ(Eval(form.WebBrowser, "at()"), e.At);
    EXPECT_EQ(dialog.Status(), e.Status);
  }
}

TEST_F(FindPreviewTest, OneDialogPerBrowserSearchingThatBrowsersPageEscapeClosesIt) {
  TBrowserForm& first = OpenBrowser("<p>first page: cat cat</p>");
  TBrowserForm& second = OpenBrowser("<p>second page: cat cat cat</p>");

  TFindDialog& mine = OpenFindWithCtrlF(second);
  EXPECT_EQ(TFindDialog::Of(first.WebBrowser), nullptr);  // only the browser that asked has one
  EXPECT_EQ(gtk_window_get_transient_for(mine.Window()), second.Form());
  Find(mine, "cat");
  EXPECT_EQ(mine.MatchCount(), 3);

  // Asked again (keyboard or page script): the same dialog, in front, with its text.
  TFindDialog::Show(second.WebBrowser, second.Form());
  EXPECT_EQ(TFindDialog::Of(second.WebBrowser), &mine);
  EXPECT_EQ(WindowsOfClass("tolvane-find", true).size(), 1u);
  EXPECT_STREQ(gtk_entry_get_text(mine.Entry()), "cat");

  TFindDialog& other = OpenFindWithCtrlF(first);
  EXPECT_NE(&other, &mine);
  Find(other, "cat");
  EXPECT_EQ(other.MatchCount(), 2);
  EXPECT_EQ(WindowsOfClass("tolvane-find", true).size(), 2u);

  // Escape hides it and ends the search, highlighting included; shown again it searches afresh.
  EXPECT_TRUE(PumpUntil([&] { return HighlightedPixels(second.WebBrowser) > 0; }));
  SendKey(GTK_WIDGET(mine.Entry()), GDK_KEY_Escape);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(mine.Window())));
  EXPECT_TRUE(PumpUntil([&] { return HighlightedPixels(second.WebBrowser) == 0; }));
  EXPECT_EQ(WindowsOfClass("tolvane-find", true).size(), 1u);
  TFindDialog::Show(second.WebBrowser, second.Form());
  EXPECT_TRUE(PumpUntil([&] { return mine.Idle(); }));
  EXPECT_EQ(mine.Status(), "3 matches");

  // A closed pop-up is hidden: its dialog closes with it.
  second.FormClose();
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(mine.Window())));

  // The dialog goes with its browser.
  FForms.pop_back();
  PumpFor(100ms);
  EXPECT_EQ(WindowsOfClass("tolvane-find", false).size(), 1u);
  EXPECT_EQ(TFindDialog::Of(first.WebBrowser), &other);
}

// --- The print preview ----------------------------------------------------------------------

// pages sheets of paper: each but the last ends with a page break.
std::string PagesHtml(int pages) {
  std::string html = "<style>div{break-after:page}div:last-child{break-after:auto}</style>";
  for (int i = 1; i <= pages; ++i) html += "<div>Sheet " + std::to_string(i) + " of the document</div>";
  return html;
}

TEST_F(FindPreviewTest, PreviewShowsThePagesAsTheyPrintAndKeepsNoFile) {
  TBrowserForm& form = OpenBrowser(PagesHtml(4));
  TPrintPreview::Show(form.WebBrowser, form.Form());  // returns at once: the print goes on
  TPrintPreview* preview = TPrintPreview::Of(form.WebBrowser);
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(preview->State(), TPrintPreview::TState::Printing);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(preview->Window())));
  EXPECT_STREQ(gtk_window_get_title(preview->Window()), "Print preview - Findtest");
  const fs::path file = preview->TemporaryFile();
  ASSERT_FALSE(file.empty());
  // Private while it exists: a folder of its own only the user can enter, the file the same.
  EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

  ASSERT_TRUE(PumpUntil([&] { return preview->State() != TPrintPreview::TState::Printing; }, 60s));
  ASSERT_EQ(preview->State(), TPrintPreview::TState::Ready);
  EXPECT_EQ(preview->PageCount(), 4);
  EXPECT_EQ(preview->PageText(), "Page 1 of 4");
  // Read into memory and deleted at once, with its folder.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(file.parent_path()));
  EXPECT_TRUE(PumpUntil([&] { return preview->PageDrawn(); }));

  GtkWidget* window = GTK_WIDGET(preview->Window());
  const struct {
    const char* Name;
    guint Key;
    int Page;
  } keys[] = {
      {"Page Down", GDK_KEY_Page_Down, 1},
      {"End", GDK_KEY_End, 3},
      {"Page Down at the end", GDK_KEY_Page_Down, 3},
      {"Page Up", GDK_KEY_Page_Up, 2},
      {"Home", GDK_KEY_Home, 0},
      {"Page Up at the start", GDK_KEY_Page_Up, 0},
  };
  for (const auto& k : keys) {
    SendKey(window, k.Key);
    EXPECT_EQ(preview->CurrentPage(), k.Page) << k.Name;
    EXPECT_EQ(preview->PageText(), "Page " + std::to_string(k.Page + 1) + " of 4") << k.Name;
  }

  // Zoom: from the fitted page to the next listed size up, and back.
  EXPECT_EQ(preview->Zoom(), "Fit page");
  SendKey(window, GDK_KEY_plus, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  EXPECT_TRUE(preview->Zoom().ends_with("%")) << preview->Zoom();
  SendKey(window, GDK_KEY_0, GDK_CONTROL_MASK);
  EXPECT_EQ(preview->Zoom(), "Fit page");
  // Fitted to the width while the window is resized, then small: the page is drawn whole in
  // the visible area (the page area follows every size).
  ASSERT_TRUE(preview->SelectZoom("Fit width"));
  for (int width : {500, 900, 700}) {
    gtk_window_resize(preview->Window(), width, 700);
    EXPECT_TRUE(PumpUntil([&] {
      const GdkRectangle page = preview->DrawnPage();
      const int right = gtk_widget_get_allocated_width(window) - (page.x + page.width);  // margin, scroll bar
      return page.width > 300 && right >= page.x - 1 && right <= page.x + 24;
    })) << width;
  }
  ASSERT_TRUE(preview->SelectZoom("50%"));
  EXPECT_TRUE(PumpUntil([&] {
    const GdkRectangle page = preview->DrawnPage();
    return page.width < 500 && page.y + page.height < gtk_widget_get_allocated_height(window);
  })) << preview->DrawnPage().y;

  // Print: the system print dialog over the preview (a modal loop: only a timeout answers it).
  {
    TDialogAnswerer closer(GTK_RESPONSE_CANCEL, "GtkPrintUnixDialog", 100ms);
    SendKey(window, GDK_KEY_p, GDK_CONTROL_MASK);  // returns once the dialog is answered
    ASSERT_EQ(closer.Seen.size(), 1u);
    EXPECT_EQ(closer.Seen[0].Parent, preview->Window());
  }
  EXPECT_EQ(preview->State(), TPrintPreview::TState::Ready);

  // Asked again: the same window, the document printed afresh.
  TPrintPreview::Show(form.WebBrowser, form.Form());
  EXPECT_EQ(TPrintPreview::Of(form.WebBrowser), preview);
  EXPECT_EQ(WindowsOfClass("tolvane-preview", true).size(), 1u);
  const fs::path second = preview->TemporaryFile();
  ASSERT_TRUE(PumpUntil([&] { return preview->State() == TPrintPreview::TState::Ready; }, 60s));
  EXPECT_FALSE(fs::exists(second.parent_path()));

  // Close (Escape): the window and its document go.
  SendKey(window, GDK_KEY_Escape);
  EXPECT_FALSE(gtk_widget_get_visible(window));
  EXPECT_TRUE(PumpUntil([&] { return TPrintPreview::Of(form.WebBrowser) == nullptr; }));
  EXPECT_TRUE(WindowsOfClass("tolvane-preview", false).empty());
}

TEST_F(FindPreviewTest, PreviewClosedOrItsBrowserGoneWhilePrintingLeavesNoFile) {
  TBrowserForm& form = OpenBrowser(PagesHtml(2));
  TPrintPreview::Show(form.WebBrowser, form.Form());
  const fs::path closed = TPrintPreview::Of(form.WebBrowser)->TemporaryFile();
  TPrintPreview::Of(form.WebBrowser)->Close();
  EXPECT_TRUE(PumpUntil([&] { return TPrintPreview::Of(form.WebBrowser) == nullptr; }));
  // The engine still writes the file; it goes as soon as the engine is done with it.
  EXPECT_TRUE(PumpUntil([&] { return !fs::exists(closed.parent_path()); }, 60s)) << closed;

  TPrintPreview::Show(form.WebBrowser, form.Form());
  const fs::path gone = TPrintPreview::Of(form.WebBrowser)->TemporaryFile();
  FForms.clear();  // the browser goes, and its preview with it
  EXPECT_TRUE(WindowsOfClass("tolvane-preview", false).empty());
  EXPECT_TRUE(PumpUntil([&] { return !fs::exists(gone.parent_path()); }, 60s)) << gone;
}

}  // namespace
}  // namespace tolvane
