// The real runtime on a machine whose poppler cannot be loaded (shadowed by a broken library):
// poppler is only needed to draw a print preview, so the publication opens and a preview that
// cannot draw leaves the program running.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "ShellTestSupport.h"

namespace tolvane::testing {
namespace {

TEST(PrintWithoutPoppler, ThePublicationOpensAndThePreviewFailsAlone) {
  TempDir libs;
  WriteFile(libs / "libpoppler-glib.so.8", "");
  TPublication pub({{"index.html", Page("<p>shown</p><script>addEventListener('load', () => external.webPreview())</script>")}},
                   {"AppTitle=Parts Book"});
  TXServer x(false);
  TProcess p(pub.Path, x, {{"LD_LIBRARY_PATH", libs.Path().string()}});
  ASSERT_TRUE(p.WaitDiag("load-finished main")) << p.Err();
  ASSERT_FALSE(x.WaitWindow("^Print preview").empty()) << p.Err();
  // The engine prints to PDF, then the preview finds no poppler to draw it with.
  ASSERT_TRUE(p.WaitDiag("print-preview-failed The preview cannot be shown.\n")) << p.Err();
  EXPECT_NE(p.Err().find("libpoppler-glib.so.8: file too short"), std::string::npos) << p.Err();  // the loader's reason
  EXPECT_FALSE(p.Wait(0ms).has_value()) << p.Err();
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0) << p.Err();
}

}  // namespace
}  // namespace tolvane::testing
