// "tolvane-pack desktop": the entry is checked by the desktop's own tools: desktop-file-validate
// reads it, and GIO (what GNOME's menu uses) starts the program it names.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/TestSupport.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::RunResult;
using testing::ShellQuote;
using testing::WriteFile;

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }

// Each test packs a small site around recorder, a script in the runtime's place, so a started
// publication leaves its own path in the file started. Tool runs the packer, Pack makes a
// publication, and Started launches an entry and reads that path back.
class DesktopCommandTest : public ::testing::Test {
protected:
  void SetUp() override {
    WriteFile(Dir / "site/index.html", "<h1>Index</h1>");
    // A runtime that only writes down the path it was started as (its trailer follows the
    // shell's last line, so the shell never reads it). The mark appears whole, by a rename: the
    // test reads it as soon as it exists.
    WriteFile(Dir / "recorder", "#!/bin/sh\nprintf '%s' \"$0\" > " + Q(Dir / "started.part") + " && mv " +
                                    Q(Dir / "started.part") + " " + Q(Dir / "started") + "\nexit 0\n" +
                                    std::string(8, '\0') + std::string("TVNDATA\0", 8));
  }

  // args is shell text passed on as it is, so callers quote the paths in it.
  RunResult Tool(const std::string& args) const {
    return testing::Run(Q(testing::PackerPath()) + " " + args);
  }
  fs::path Pack(const fs::path& out, const std::string& extra = "") const {
    fs::create_directories(out.parent_path());
    const RunResult r = Tool("pack " + Q(Dir / "site") + " -o " + Q(out) + " --index site/index.html --runtime " +
                             Q(Dir / "recorder") + " " + extra);
    // A failed packing is reported but does not stop the test, and the path is returned all the
    // same.
    EXPECT_EQ(0, r.ExitCode) << r.Err;
    return out;
  }
  std::string Started(const fs::path& entry) const {
    // A mark left by an earlier launch would be taken for this one's. Removing a file that is not
    // there is no error.
    fs::remove(Dir / "started");
    const RunResult r = testing::Run("gio launch " + Q(entry));
    EXPECT_EQ(0, r.ExitCode) << entry << ": " << r.Err;
    // gio may return before the program has run, so the mark is awaited, for at most about 300 *
    // 100 ms = 30 seconds.
    for (int i = 0; i < 300 && !fs::exists(Dir / "started"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return fs::exists(Dir / "started") ? ReadFile(Dir / "started") : "(not started)";
  }

  testing::TempDir Dir;
};

TEST_F(DesktopCommandTest, TheDesktopStartsThePublicationWhateverItsPath) {
  // The last name is split into two literals because a hex escape takes all the hex digits that
  // follow: \xBC and the c of cher would become one number.
  const std::string paths[] = {
      "plain/book",
      "with blanks/my book",
      R"(quotes/"double" and 'single')",
      R"(shell/$HOME `cmd` \back\slash ~user (a);b&c|d<e>f*g?h#i)",
      R"(escapes/\$HOME\"ends in\)",
      "utf-8/caf\xC3\xA9 \xE2\x80\x94 b\xC3\xBC"
      "cher",
  };
  for (const std::string& path : paths) {
    const fs::path pub = Pack(Dir / path);
    // The same entry path serves each round, so the command has to replace an entry that exists.
    const fs::path entry = Dir / "entries/book.desktop";
    const RunResult r = Tool("desktop " + Q(pub) + " -o " + Q(entry));
    ASSERT_EQ(0, r.ExitCode) << path << ": " << r.Err;
    const RunResult valid = testing::Run("desktop-file-validate " + Q(entry));
    EXPECT_EQ(0, valid.ExitCode) << path << ": " << valid.Out << valid.Err << ReadFile(entry);
    // recorder wrote down its $0, so equality means that the quoting in the entry was undone to
    // exactly the packed path.
    EXPECT_EQ(pub.string(), Started(entry)) << path << "\n"
                                            << ReadFile(entry);
  }
}

TEST_F(DesktopCommandTest, NameFromAppTitleIconFromTheSiteElseTheProgram) {
  // No favicon: the program's icon, the name from the file name, the entry named after it.
  const fs::path plain = Pack(Dir / "My-Book.v2");
  // Run in Dir with a bare file name and no -o: the entry is expected there, and its Icon line
  // still has to hold a full path.
  RunResult r = testing::Run("cd " + Q(Dir.Path()) + " && " + Q(testing::PackerPath()) + " desktop My-Book.v2");
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  std::string text = ReadFile(Dir / "My-Book.desktop");
  // The line breaks on both sides make this match a whole line, so a name that kept the .v2 would
  // not pass.
  EXPECT_NE(std::string::npos, text.find("\nName=My-Book\n")) << text;
  EXPECT_NE(std::string::npos, text.find("\nIcon=" + (Dir / "My-Book.png").string() + "\n")) << text;
  EXPECT_TRUE(ReadFile(Dir / "My-Book.png").starts_with("\x89PNG\r\n\x1A\n"));

  // The site's favicon, SVG before PNG; the title as written, its backslash escaped.
  WriteFile(Dir / "site/favicon.png", "png bytes");
  WriteFile(Dir / "site/favicon.svg", "<svg/>");
  const fs::path titled = Pack(Dir / "titled", R"(--set "AppTitle=Tide \ tables")");
  r = Tool("desktop " + Q(titled) + " --output " + Q(Dir / "menu/tides.desktop"));
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  text = ReadFile(Dir / "menu/tides.desktop");
  // The four backslashes are two in the file, the desktop entry's escape for the one in the title.
  EXPECT_NE(std::string::npos, text.find("\nName=Tide \\\\ tables\n")) << text;
  EXPECT_NE(std::string::npos, text.find("\nIcon=" + (Dir / "menu/tides.svg").string() + "\n")) << text;
  EXPECT_EQ("<svg/>", ReadFile(Dir / "menu/tides.svg"));
}

TEST_F(DesktopCommandTest, ThePublicationsIconCommentCategoriesAndWindowClass) {
  // The 8 bytes of the PNG signature followed by plain text: enough to be taken for a PNG here,
  // and easy to compare when it comes back.
  const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "logo";
  // The markup is uneven: no quotes around Description, mixed case, and a text broken by blanks
  // and a newline that has to come out as "Tide tables".
  WriteFile(Dir / "site/index.html",
            "<head><meta name=Description content=\"  Tide\n  tables \"><link rel=\"Shortcut Icon\" href=\"img/logo.png\">");
  WriteFile(Dir / "site/img/logo.png", png);
  WriteFile(Dir / "site/favicon.svg", "<svg/>");  // the start page's icon comes first
  const fs::path pub = Dir / "tides.bin";
  // No --index is given, so the packer has to find the start page itself.
  RunResult r = Tool("pack " + Q(Dir / "site") + " -o " + Q(pub) + " --runtime " + Q(Dir / "recorder"));
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  EXPECT_NE(std::string::npos, r.Out.find("  icon: site/img/logo.png (the start page's icon)\n")) << r.Out;
  EXPECT_EQ(png, Tool("cat " + Q(pub) + " tv-icon.png").Out);

  r = Tool("desktop " + Q(pub) + " -o " + Q(Dir / "m/tides.desktop"));
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  std::string text = ReadFile(Dir / "m/tides.desktop");
  EXPECT_NE(std::string::npos, text.find("\nComment=Tide tables\n")) << text;
  // Without --categories the entry falls back to Education.
  EXPECT_NE(std::string::npos, text.find("\nCategories=Education;\n")) << text;
  EXPECT_NE(std::string::npos, text.find("\nStartupWMClass=tides.bin\n")) << text;
  EXPECT_EQ(png, ReadFile(Dir / "m/tides.png"));
  RunResult valid = testing::Run("desktop-file-validate " + Q(Dir / "m/tides.desktop"));
  EXPECT_EQ(0, valid.ExitCode) << valid.Out << valid.Err << text;

  // --icon wins; the options name the comment and the categories.
  WriteFile(Dir / "logo.svg", "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  ASSERT_EQ(0, Tool("pack " + Q(Dir / "site") + " -o " + Q(pub) + " --runtime " + Q(Dir / "recorder") + " --icon " +
                    Q(Dir / "logo.svg"))
                   .ExitCode);
  r = Tool("desktop " + Q(pub) + " -o " + Q(Dir / "m/tides.desktop") + " --comment 'Tides, by hand' --categories 'Science;Education'");
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  text = ReadFile(Dir / "m/tides.desktop");
  EXPECT_NE(std::string::npos, text.find("\nComment=Tides, by hand\n")) << text;
  // Lists in a desktop entry end with a semicolon; the option's value had none, so it has to be
  // added.
  EXPECT_NE(std::string::npos, text.find("\nCategories=Science;Education;\n")) << text;
  EXPECT_EQ(ReadFile(Dir / "logo.svg"), ReadFile(Dir / "m/tides.svg"));
  valid = testing::Run("desktop-file-validate " + Q(Dir / "m/tides.desktop"));
  EXPECT_EQ(0, valid.ExitCode) << valid.Out << valid.Err << text;

  WriteFile(Dir / "notes.txt", "not a picture");
  r = Tool("pack " + Q(Dir / "site") + " -o " + Q(pub) + " --runtime " + Q(Dir / "recorder") + " --icon " + Q(Dir / "notes.txt"));
  EXPECT_EQ(1, r.ExitCode);
  EXPECT_NE(std::string::npos, r.Err.find("is not a PNG or SVG picture")) << r.Err;
}

// An SVG icon is drawn for the window at pack time, at its own size up to 256 pixels, so that
// the window never loads an SVG renderer; other pictures, and SVG that cannot be drawn, are not.
TEST_F(DesktopCommandTest, AnSvgIconIsDrawnForTheWindowWhenPacked) {
  const auto svg = [](int width, int height) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
           std::to_string(height) + "\"><rect width=\"100%\" height=\"100%\" fill=\"#c00\"/></svg>";
  };
  const struct {
    std::string Favicon, Extension, IconOption;
    int Width, Height;  // of the drawn picture; 0: none is stored
  } cases[] = {
      {svg(48, 32), ".svg", "", 48, 32},
      {svg(1000, 500), ".svg", "", 256, 128},
      {svg(10, 10), ".svg", "logo.svg", 200, 100},  // --icon wins over the favicon
      {std::string("\x89PNG\r\n\x1A\n", 8) + "png", ".png", "", 0, 0},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\"", ".svg", "", 0, 0},  // broken
  };
  WriteFile(Dir / "logo.svg", svg(200, 100));
  for (const auto& c : cases) {
    fs::remove_all(Dir / "site");
    WriteFile(Dir / "site/index.html", "<h1>Index</h1>");
    WriteFile(Dir / ("site/favicon" + c.Extension), c.Favicon);
    const fs::path pub =
        Pack(Dir / "out/book", c.IconOption.empty() ? "" : "--icon " + Q(Dir / c.IconOption));
    const RunResult drawn = Tool("cat " + Q(pub) + " tv-window-icon.png");
    if (c.Width == 0) {
      EXPECT_NE(0, drawn.ExitCode) << c.Favicon;
      continue;
    }
    ASSERT_EQ(0, drawn.ExitCode) << c.Favicon << drawn.Err;
    const std::string& png = drawn.Out;
    ASSERT_TRUE(png.starts_with("\x89PNG\r\n\x1A\n") && png.size() > 24) << c.Favicon;
    const auto be32 = [&](std::size_t at) {
      return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
             (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
    };
    EXPECT_EQ(c.Width, be32(16)) << c.Favicon;  // the header's width and height
    EXPECT_EQ(c.Height, be32(20)) << c.Favicon;
  }
}

TEST_F(DesktopCommandTest, RefusesWhatNoEntryCanStart) {
  const fs::path pub = Pack(Dir / "pub");
  fs::copy_file(pub, Dir / "pub.png");
  const std::string image = ReadFile(pub), runtime = ReadFile(Dir / "recorder");
  // Cuts the archive out of the publication. recorder ends in a 16-byte trailer, and the
  // arithmetic takes archive and new trailer to stand in its place: with 200 bytes of recorder and
  // 1200 of publication, the cut starts at 184 and is 1000 long, leaving out the last 16.
  WriteFile(Dir / "plain.zip", image.substr(runtime.size() - 16, image.size() - runtime.size()));
  const struct {
    std::string Args;
    std::string Error;
  } cases[] = {
      {Q(Dir / "missing"), "does not exist"},
      {Q(Dir / "recorder"), "the runtime without a publication"},
      {Q(Dir / "plain.zip"), "no publication payload"},
      {Q(pub) + " -o " + Q(Dir / "book.txt"), "must end in .desktop"},
      {Q(pub) + " -o " + Q(Dir / "x") + " -o " + Q(Dir / "y.desktop"), "given twice"},
      // The icon would go to pub.png, and the publication is called that.
      {Q(Dir / "pub.png") + " -o " + Q(Dir / "pub.desktop"), "would replace the publication itself"},
  };
  for (const auto& c : cases) {
    const RunResult r = Tool("desktop " + c.Args);
    EXPECT_EQ(1, r.ExitCode) << c.Args;
    EXPECT_NE(std::string::npos, r.Err.find(c.Error)) << c.Args << ": " << r.Err;
  }
  // A line break cannot be written in an Exec line at all.
  const fs::path broken = Pack(Dir / "line\nbreak");
  const RunResult r = Tool("desktop " + Q(broken) + " -o " + Q(Dir / "b.desktop"));
  EXPECT_EQ(1, r.ExitCode);
  EXPECT_NE(std::string::npos, r.Err.find("cannot be named in a desktop entry")) << r.Err;
  // The refusal must not leave an entry behind.
  EXPECT_FALSE(fs::exists(Dir / "b.desktop"));
}

}  // namespace
}  // namespace tolvane
