// The visual styles on the real GTK under Xvfb: every carried style loads under its own name,
// recolours what is actually drawn (read back as pixels), is chosen without regard to case,
// leaves pages alone, and previews; the shared interface's lists and errors.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Runtime/Core/SettingsRules.h"
#include "Runtime/Ui/RestrictedForm.h"
#include "Shared/Core/StringList.h"
#include "Shared/Ui/Shell/GObjectPtr.h"
#include "Shared/Ui/Styles/StyleManager.h"
#include "Shared/Ui/Styles/StylesUtils.h"
#include "MainLoopSupport.h"

namespace tolvane {
namespace {

using namespace testing;

// The order counts: GetAvailablesListsWindowsAndEveryStyleEitherWay takes this list, with
// "Windows" added at the end, as the sorted result. A new style must be put in at its alphabetical
// place, and the count of 23 there (22 names here and "Windows") goes up with it.
const std::vector<std::string> kStyles = {
    "Amakrits", "Amethyst Kamri", "Aqua Graphite", "Aqua Light Slate", "Auric", "Carbon", "Charcoal Dark Slate",
    "Cobalt XEMedia", "Cyan Dusk", "Cyan Night", "Emerald Light Slate", "Golden Graphite", "Iceberg Classico",
    "Lavender Classico", "Metro Black", "Metro Blue", "Metro Green", "Ruby Graphite", "Sapphire Kamri",
    "Slate Classico", "Smokey Quartz Kamri", "Turquoise Gray"};

struct TSurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using TSurfacePtr = std::unique_ptr<cairo_surface_t, TSurfaceDeleter>;

struct TRgb {
  int R = 0, G = 0, B = 0;
  // The tolerance is per channel, not a sum: with the default of 2, #1b6ec2 matches #1d70c4 but
  // not #1e6ec2.
  bool Near(const TRgb& o, int tolerance = 2) const {
    return std::abs(R - o.R) <= tolerance && std::abs(G - o.G) <= tolerance && std::abs(B - o.B) <= tolerance;
  }
  bool operator==(const TRgb&) const = default;
};
// Lets failure messages show colours as hex. The buffer holds exactly "#", six digits and the
// closing zero, which is enough while the channels stay within 0 to 255.
std::ostream& operator<<(std::ostream& out, const TRgb& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", c.R, c.G, c.B);
  return out << text;
}

// Works for cairo's 32-bit formats only, where a pixel is one native-endian word with red in bits
// 16 to 23: 0xFF1B6EC2 gives {0x1b, 0x6e, 0xc2}, the top byte being dropped. The flush must come
// before the memory is read, and rows are stepped by the stride, which may exceed 4 * width.
// Nothing checks the range, so x and y must lie within the surface.
TRgb Pixel(cairo_surface_t* surface, int x, int y) {
  cairo_surface_flush(surface);
  const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
  std::uint32_t p;
  std::memcpy(&p, row + 4 * x, 4);
  return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
}

// A colour of the active style, as every widget sees it.
TRgb StyleColour(GtkWidget* widget, const char* name) {
  // Starts at zero so that a failed lookup, which is recorded but does not stop the test, yields
  // black and not random values.
  GdkRGBA rgba{};
  EXPECT_TRUE(gtk_style_context_lookup_color(gtk_widget_get_style_context(widget), name, &rgba)) << name;
  // Adding 0.5 rounds to the nearest step; a plain cast would turn a channel that comes out as
  // 26.9999 into 26 instead of 27.
  return {static_cast<int>(rgba.red * 255 + 0.5), static_cast<int>(rgba.green * 255 + 0.5),
          static_cast<int>(rgba.blue * 255 + 0.5)};
}

// Draws a shown top-level window off screen, as GTK draws it on the screen.
TSurfacePtr Render(GtkWidget* window) {
  // The size comes from the allocation, so the window must already be shown and laid out;
  // ShowAndRender sees to that for the first drawing.
  TSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, gtk_widget_get_allocated_width(window),
                                                 gtk_widget_get_allocated_height(window)));
  cairo_t* cr = cairo_create(surface.get());
  gtk_widget_draw(window, cr);
  cairo_destroy(cr);
  return surface;
}

TSurfacePtr ShowAndRender(GtkWidget* window) {
  gtk_widget_show_all(window);
  // A widget without an allocation reports a width of 1, so being mapped is not enough. The short
  // pump after this lets remaining layout and redraw events run before the picture is taken.
  EXPECT_TRUE(PumpUntil([&] { return gtk_widget_get_mapped(window) && gtk_widget_get_allocated_width(window) > 1; }));
  PumpFor(std::chrono::milliseconds(50));
  return Render(window);
}

// The middle of a child's area, in its top-level window's coordinates, moved by dx.
std::pair<int, int> Inside(GtkWidget* child, int dx = 0) {
  // A child at (20, 30) in its window, 200 by 30 in size, with dx = 60 gives x = 20 + 100 + 60 =
  // 180 and y = 30 + 15 = 45.
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(child, gtk_widget_get_toplevel(child), 0, 0, &x, &y);
  return {x + gtk_widget_get_allocated_width(child) / 2 + dx, y + gtk_widget_get_allocated_height(child) / 2};
}

class StylesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // gtk_init_check returns FALSE where gtk_init would end the process. The fatal assertion then
    // skips the test's body, so no test runs GTK calls without a display.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display (run under xvfb-run -a)";
    // Colours are read at once, not halfway through a transition between states.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  }
  // The active style belongs to the whole process and outlives a test. Putting "Windows" back,
  // even after a failed assertion, gives the next test the start it relies on: the first one
  // expects "Windows" at once, and the recolouring test takes its desktop colours from it.
  void TearDown() override { TStylesUtils::TrySetStyle("Windows", false); }
};

TEST_F(StylesTest, EveryStyleLoadsUnderTheNameInItsData) {
  EXPECT_EQ("Windows", TStylesUtils::GetActiveTheme());
  for (const std::string& name : kStyles) {
    // Two kinds of failure are told apart: an exception ends the test, while a plain false is
    // recorded and the loop goes on to the next name.
    ASSERT_NO_THROW(EXPECT_TRUE(TStyleManager::LoadStyle(name)) << name) << name;
    TStylesUtils::TrySetStyle(name, false);
    EXPECT_EQ(name, TStylesUtils::GetActiveTheme());
  }
  TStylesUtils::TrySetStyle("Windows", false);
  EXPECT_EQ("Windows", TStylesUtils::GetActiveTheme());
}

TEST_F(StylesTest, NamesAreChosenWithoutRegardToCaseAndUnknownOnesChangeNothing) {
  // The cases build on each other and must stay in this order. The names that match nothing expect
  // "Cobalt XEMedia" because the case before them chose it; "Metro" is among them to show that the
  // beginning of a name is not enough.
  const std::pair<const char*, const char*> cases[] = {
      {"metro blue", "Metro Blue"}, {"CARBON", "Carbon"}, {"cObAlT xEmEdIa", "Cobalt XEMedia"}, {"no such style", "Cobalt XEMedia"}, {"Metro", "Cobalt XEMedia"}, {"", "Cobalt XEMedia"}, {"windows", "Windows"}};
  for (const auto& [asked, active] : cases) {
    TStylesUtils::TrySetStyle(asked, false);
    EXPECT_EQ(active, TStylesUtils::GetActiveTheme()) << asked;
  }
}

TEST_F(StylesTest, UnknownNameShowsTheErrorWithACloseButton) {
  TStylesUtils::TrySetStyle("Carbon", false);
  // Filled in by the timer callback while TrySetStyle is still running. It lives on this test's
  // stack, so the timer must not outlast the test.
  struct TSeen {
    std::string Text;
    GtkMessageType Type = GTK_MESSAGE_OTHER;
    int Buttons = 0;
    bool Close = false;
  } seen;
  // The message box runs its own loop: look at it from inside, then press its button.
  const guint source = g_timeout_add(
      100,
      +[](gpointer data) -> gboolean {
        auto* s = static_cast<TSeen*>(data);
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next) {
          // The list holds all of the process's top-level windows, so other kinds and hidden ones
          // are passed over.
          if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
          gchar* text = nullptr;
          g_object_get(w->data, "text", &text, "message-type", &s->Type, nullptr);
          s->Text = text ? text : "";
          g_free(text);
          G_GNUC_BEGIN_IGNORE_DEPRECATIONS
          GtkWidget* area = gtk_dialog_get_action_area(GTK_DIALOG(w->data));
          G_GNUC_END_IGNORE_DEPRECATIONS
          GList* buttons = gtk_container_get_children(GTK_CONTAINER(area));
          s->Buttons = static_cast<int>(g_list_length(buttons));
          g_list_free(buttons);
          s->Close = gtk_dialog_get_widget_for_response(GTK_DIALOG(w->data), GTK_RESPONSE_CLOSE) != nullptr;
          // The response comes after all the readings, since it lets the box's loop end and the
          // box may then go away.
          gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_CLOSE);
        }
        g_list_free(windows);
        // Until a box with a text has been seen the timer tries again 100 ms later; after that it
        // removes itself.
        return s->Text.empty() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      &seen);
  TStylesUtils::TrySetStyle("Neon Dreams", true);
  // An empty text means the callback has not removed its source, which would still point at seen,
  // so it is removed here. Once the text is set the source is already gone, and removing it again
  // would make GLib complain.
  if (seen.Text.empty()) g_source_remove(source);
  EXPECT_EQ("Style 'Neon Dreams' not found", seen.Text);
  EXPECT_EQ(GTK_MESSAGE_ERROR, seen.Type);
  EXPECT_EQ(1, seen.Buttons);
  EXPECT_TRUE(seen.Close);
  EXPECT_EQ("Carbon", TStylesUtils::GetActiveTheme());  // the look stays
}

TEST_F(StylesTest, GetAvailablesListsWindowsAndEveryStyleEitherWay) {
  std::vector<std::string> sorted = kStyles;
  sorted.push_back("Windows");  // after "Turquoise Gray"

  TStringList list;
  // An entry that must be gone afterwards: the comparison with the whole list fails if
  // GetAvailables merely appends.
  list.Add("left over");
  TStylesUtils::GetAvailables(list, true);
  EXPECT_EQ(sorted, list.Items());
  // The names the packer checks AppTheme against are the carried ones.
  std::vector<std::string> known = StyleNames();
  known.push_back("Windows");
  EXPECT_EQ(known, list.Items());
  EXPECT_TRUE(list.Sorted());

  TStringList plain;
  TStylesUtils::GetAvailables(plain, false);
  ASSERT_EQ(23u, plain.Count());
  EXPECT_EQ("Windows", plain[0]);
  EXPECT_FALSE(plain.Sorted());
  // Apart from "Windows" in front, the test does not fix the order of the unsorted list, so a
  // sorted copy is compared.
  std::vector<std::string> names = plain.Items();
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return TStringList::CompareText(a, b) < 0;
  });
  EXPECT_EQ(sorted, names);

  // The sorted property persists: a list that arrives sorted receives the names sorted anyway.
  TStringList arrivesSorted;
  arrivesSorted.SetSorted(true);
  TStylesUtils::GetAvailables(arrivesSorted, false);
  EXPECT_EQ(sorted, arrivesSorted.Items());
  // The argument decides the flag the list leaves with: false switches it off even though it came
  // in on.
  EXPECT_FALSE(arrivesSorted.Sorted());
}

TEST_F(StylesTest, AStyleRecoloursThePasswordPromptAndAMessageBox) {
  // The desktop's own look first, to see that each style changes it and "Windows" brings it back.
  auto drawPrompt = [] {
    // A new form for each call, so that both pixels come from a window created under the style now
    // active. The first pixel is the window's face near its corner, the second the field's
    // background.
    TRestrictedForm prompt;
    prompt.SetCaption("Prompt");
    TSurfacePtr surface = ShowAndRender(GTK_WIDGET(prompt.Form()));
    const auto [ex, ey] = Inside(GTK_WIDGET(prompt.InputEdit()), 60);
    return std::pair{Pixel(surface.get(), 4, 4), Pixel(surface.get(), ex, ey)};
  };
  // The button's face is read at rest and under the pointer, each state set outright: where the
  // pointer happens to be is no business of this test.
  auto drawMessageBox = [](TRgb& buttonFace, TRgb* hoveredFace = nullptr) {
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "Message");
    // Showing the box gives the button an area to measure. This first picture is not read; the
    // colours come from drawings made after the button's state is set.
    TSurfacePtr surface = ShowAndRender(box);
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), GTK_RESPONSE_CLOSE);
    // Left of the label and inside the focus ring.
    const auto [bx, by] = Inside(button, -gtk_widget_get_allocated_width(button) / 2 + 10);
    // The offset above lands 10 pixels from the button's left edge whatever its width: at 85 wide,
    // 42 - 42 + 10 = 10.
    gtk_widget_unset_state_flags(button, GTK_STATE_FLAG_PRELIGHT);
    surface = Render(box);
    buttonFace = Pixel(surface.get(), bx, by);
    const TRgb face = Pixel(surface.get(), 4, 4);
    if (hoveredFace) {
      // FALSE adds the hover flag to the states already set; TRUE would clear the others, such as
      // focus, and change more than the one thing compared.
      gtk_widget_set_state_flags(button, GTK_STATE_FLAG_PRELIGHT, FALSE);
      *hoveredFace = Pixel(Render(box).get(), bx, by);
    }
    gtk_widget_destroy(box);
    return face;
  };

  const auto [desktopFace, desktopField] = drawPrompt();
  TRgb desktopButton;
  const TRgb desktopBox = drawMessageBox(desktopButton);

  for (const std::string& name : kStyles) {
    TStylesUtils::TrySetStyle(name, false);
    // Never shown: a widget's style context is enough to look up the style's named colours, which
    // serve as the expected values for the pixels below.
    GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    const TRgb bg = StyleColour(probe, "tv_bg"), base = StyleColour(probe, "tv_base"),
               accent = StyleColour(probe, "tv_accent");
    gtk_widget_destroy(probe);

    const auto [face, field] = drawPrompt();
    EXPECT_TRUE(face.Near(bg)) << name << ": prompt " << face << ", style " << bg;
    EXPECT_TRUE(field.Near(base)) << name << ": field " << field << ", style " << base;
    // Guards the checks above: without it, a style whose colours equal the desktop's would pass
    // even if nothing had been recoloured.
    EXPECT_FALSE(face.Near(desktopFace)) << name;
    TRgb buttonFace, hoveredButton;
    const TRgb boxFace = drawMessageBox(buttonFace, &hoveredButton);
    EXPECT_TRUE(boxFace.Near(bg)) << name << ": message box " << boxFace << ", style " << bg;
    EXPECT_FALSE(buttonFace.Near(desktopButton)) << name << ": button " << buttonFace;
    // The box's only button is its default one: the style's accent, give or take its sheen.
    EXPECT_TRUE(buttonFace.Near(accent, 40)) << name << ": button " << buttonFace << ", style " << accent;
    // A tolerance of 40 accepts 60 to 140 for an accent channel of 100, which leaves room for
    // shading but not for a different colour.
    EXPECT_TRUE(hoveredButton.Near(accent, 40)) << name << ": hovered button " << hoveredButton << ", style " << accent;
  }

  TStylesUtils::TrySetStyle("Windows", false);
  const auto [backFace, backField] = drawPrompt();
  // Compared exactly, without a tolerance, because the same look drawn twice should give the same
  // pixels.
  EXPECT_EQ(desktopFace, backFace);
  EXPECT_EQ(desktopField, backField);
  TRgb backButton;
  EXPECT_EQ(desktopBox, drawMessageBox(backButton));
}

// What the page draws (background, text, form controls) is the page's own in every style.
TEST_F(StylesTest, PagesKeepTheirOwnLook) {
  auto context = TGObjectPtr<WebKitWebContext>::Adopt(webkit_web_context_new_ephemeral());
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context.Get()));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view,
                            "<p>Plain text</p><input value='field'> <button>Button</button> "
                            "<select><option>Choice</option></select><br><textarea>Area</textarea> "
                            "<input type=checkbox checked> <input type=radio>",
                            "about:blank");
  ASSERT_TRUE(PumpUntil([&] { return !webkit_web_view_is_loading(view); }));

  auto snapshot = [&] {
    PumpFor(std::chrono::milliseconds(300));  // let the page repaint after a change of style
    struct TState {
      bool Done = false;
      TSurfacePtr Surface;
    };
    // Shared with the callback, so that a snapshot arriving after PumpUntil has given up still
    // writes to live memory. A failed snapshot leaves the surface null but sets Done, and the
    // assertions on the returned pointer catch it.
    const auto state = std::make_shared<TState>();
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          const auto s = testing::TakeShared<TState>(data);
          s->Surface.reset(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
          s->Done = true;
        },
        testing::ShareWithCallback(state));
    EXPECT_TRUE(PumpUntil([&] { return state->Done; }));
    return std::move(state->Surface);
  };
  const TSurfacePtr plain = snapshot();
  ASSERT_TRUE(plain);
  const int width = cairo_image_surface_get_width(plain.get()), height = cairo_image_surface_get_height(plain.get());
  for (const char* name : {"Carbon", "Metro Green", "Lavender Classico"}) {
    TStylesUtils::TrySetStyle(name, false);
    const TSurfacePtr styled = snapshot();
    ASSERT_TRUE(styled);
    // Both sizes must agree before the pixel loop, since Pixel does not check its range.
    ASSERT_EQ(width, cairo_image_surface_get_width(styled.get()));
    ASSERT_EQ(height, cairo_image_surface_get_height(styled.get()));
    int differing = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) differing += !(Pixel(plain.get(), x, y) == Pixel(styled.get(), x, y));
    }
    EXPECT_EQ(0, differing) << name;
  }
  gtk_widget_destroy(window);
}

TEST_F(StylesTest, PreviewDrawsASampleWindowOfTheStyle) {
  GtkWidget* image = gtk_image_new();
  // The image is put in no container, so the test takes over the floating reference and gives it
  // up at the end.
  g_object_ref_sink(image);
  gtk_widget_set_size_request(image, 300, 120);
  auto surfaceOf = [&] {
    cairo_surface_t* surface = nullptr;
    g_object_get(image, "surface", &surface, nullptr);
    // Reading the property returns a new reference to the same surface, which the pointer
    // releases. The address is therefore that of the image's own surface, and the last check of
    // this test compares it.
    return TSurfacePtr(surface);
  };

  TStylesUtils::DrawThemePreview("Metro Blue", image ? GTK_IMAGE(image) : nullptr);
  TSurfacePtr blue = surfaceOf();
  ASSERT_TRUE(blue);
  ASSERT_EQ(300, cairo_image_surface_get_width(blue.get()));
  ASSERT_EQ(120, cairo_image_surface_get_height(blue.get()));
  // The flat caption bar in the caption colour, the face below it in the window colour.
  const TRgb caption{0x1b, 0x6e, 0xc2}, face{0xf0, 0xf4, 0xf9}, captionText{0xff, 0xff, 0xff};
  EXPECT_EQ(caption, Pixel(blue.get(), 150, 3));
  EXPECT_EQ(face, Pixel(blue.get(), 150, 80));
  // The caption text: left-aligned, vertically centred in the bar.
  int barHeight = 1;  // below the frame's outer edge
  while (barHeight < 120 && Pixel(blue.get(), 150, barHeight).Near(caption, 8)) ++barHeight;
  // Starting values outside the area searched: if no text is found, left stays at 300 and fails
  // the upper limit of 16.
  int left = 300, top = 120, bottom = -1;
  for (int y = 1; y < barHeight; ++y) {
    for (int x = 1; x < 150; ++x) {
      // Within 90 of white means each channel is at least 165. The bar's red is 27, so the bar
      // itself and the faint edges of letters do not count as text.
      if (!Pixel(blue.get(), x, y).Near(captionText, 90)) continue;
      left = std::min(left, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  EXPECT_GE(barHeight, 20);
  EXPECT_LT(barHeight, 60);
  EXPECT_GE(left, 4);
  EXPECT_LE(left, 16);
  // Text in rows 8 to 21 has its middle at 14.5, which is within 3 of 15, the middle of a bar 30
  // high.
  EXPECT_NEAR((top + bottom) / 2.0, barHeight / 2.0, 3) << top << ".." << bottom << " in " << barHeight;

  TStylesUtils::DrawThemePreview("Carbon", GTK_IMAGE(image));
  TSurfacePtr carbon = surfaceOf();
  EXPECT_EQ((TRgb{0x26, 0x26, 0x26}), Pixel(carbon.get(), 150, 80));
  EXPECT_FALSE(Pixel(carbon.get(), 150, 3) == Pixel(blue.get(), 150, 3));

  // "Windows" has no preview; nor has a name that no style has exactly: the picture stays.
  for (const char* name : {"Windows", "carbon", "Neon Dreams"}) {
    // Unlike TrySetStyle, the preview wants the exact spelling, so "carbon" must throw as well. A
    // call that returns normally is the failure here.
    try {
      TStylesUtils::DrawThemePreview(name, GTK_IMAGE(image));
      ADD_FAILURE() << name;
    } catch (const std::runtime_error& e) {
      if (std::string(name) == "Windows") {
        EXPECT_STREQ("Not available \"Windows\" preview.", e.what());
      }
    }
    // The same address proves that the picture was not replaced: carbon still holds a reference,
    // so a new surface could not have been given that address.
    EXPECT_EQ(carbon.get(), surfaceOf().get()) << name;
  }
  g_object_unref(image);
}

TEST_F(StylesTest, StyleDataFailingTheCheckCannotBeLoaded) {
  // The accepted forms: the name is returned without the blanks around it, the space after the
  // colon may be missing, other lines may follow, and lines may end in CR LF.
  const std::pair<std::string, std::string> good[] = {
      {"/* TOLVANE_STYLE 1.0\n   Name: Deep Sea\n   Author: me */\n@define-color tv_bg #000;", "Deep Sea"},
      {"/* TOLVANE_STYLE 1.0\r\nName:Plain\r\n*/", "Plain"},
  };
  for (const auto& [data, name] : good) EXPECT_EQ(name, TStyleManager::CheckStyle("GOOD", data)) << data;
  // Each entry fails in its own way: no data, no header, another version, no name, a blank name, a
  // comment left open, and invalid UTF-8, where 0xC3 needs a following byte from 0x80 to 0xBF and
  // gets 0x28.
  const std::string bad[] = {
      "",
      "button { color: red; }",
      "/* TOLVANE_STYLE 2.0\n Name: Future */",
      "/* TOLVANE_STYLE 1.0\n Author: nobody */",
      "/* TOLVANE_STYLE 1.0\n Name:   */",
      "/* TOLVANE_STYLE 1.0\n Name: Open header",
      "/* TOLVANE_STYLE 1.0\n Name: Bad \xC3\x28 bytes */",
  };
  for (const std::string& data : bad) {
    try {
      TStyleManager::CheckStyle("BROKEN", data);
      ADD_FAILURE() << data;
    } catch (const EStyleError& e) {
      // The message carries the name passed as the first argument, not the one in the data, which
      // may be absent or unreadable.
      EXPECT_STREQ("Unable to load style 'BROKEN'", e.what());
    }
  }
}

}  // namespace
}  // namespace tolvane
