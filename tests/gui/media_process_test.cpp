// The runtime gives a publication's pages the media script only when the publication holds
// audio or video of its own.

#include <gtest/gtest.h>

#include "ShellTestSupport.h"

namespace tolvane::testing {
namespace {

TEST(PublicationMedia, OnlyAPublicationWithAudioOrVideoGetsTheMediaScript) {
  const std::string index = Page(
      "<script>location.replace('done.html?native=' + String(HTMLMediaElement.prototype.play).includes('[native code]'))"
      "</script>",
      "index");
  const struct {
    std::string Extra, Native;
  } cases[] = {
      {"notes.gz", "true"},  // no media: the engine's own elements
      {"clips/intro.WEBM", "false"},
      {"sound/tone.mp3", "false"},
  };
  TXServer x(false);
  SideBySide(std::size(cases), [&](std::size_t i) {
    const auto& c = cases[i];
    TPublication pub({{"index.html", index}, {"done.html", Page("done", "done")}, {"page.hbs", "x"}, {c.Extra, "x"}},
                     {"AppTitle=Media"});
    TProcess p(pub.Path, x);
    EXPECT_TRUE(p.WaitDiag("load-finished main tvp://site/done.html?native=" + c.Native)) << c.Extra << p.Err();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << c.Extra;
  });
}

}  // namespace
}  // namespace tolvane::testing
