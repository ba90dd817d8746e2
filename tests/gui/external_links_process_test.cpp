// Links for other programs on the real runtime: a stand-in mail program registered for mailto:
// in a private desktop folder gets the address the reader clicked, never one a page sent by
// itself; an address no program takes is named in a message box.

#include <gtest/gtest.h>

#include "ShellTestSupport.h"
#include "Shared/Ui/Browser/BrowserForm.h"

namespace tolvane::testing {
namespace {

TEST(ExternalLinks, AClickSendsMailtoToTheDesktopsMailProgramAPageAloneCannot) {
  TempDir desktop;
  const auto data = desktop.Path() / "data", config = desktop.Path() / "config";
  const auto log = desktop.Path() / "mail.log";
  WriteFile(desktop.Path() / "mail.sh", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
  std::filesystem::permissions(desktop.Path() / "mail.sh", std::filesystem::perms::owner_all);
  WriteFile(data / "applications" / "stand-in-mail.desktop",
            "[Desktop Entry]\nType=Application\nName=Mail\nNoDisplay=true\nExec=" + (desktop.Path() / "mail.sh").string() +
                " %u\nMimeType=x-scheme-handler/mailto;\n");
  WriteFile(config / "mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=stand-in-mail.desktop\n");

  const std::string link = "display:block;height:100px;font-size:40px";
  const std::string frame = "<iframe src=\"data:text/html,<script>location.href='mailto:frame@example.org'</script>\">";
  const std::map<std::string, std::string> site = {
      {"index.html", Page("<a href='mailto:reader@example.org?subject=Hi' style='" + link + "'>mail</a>" +
                              "<a href='mailto:new@example.org' target=_blank style='" + link + "'>new</a>" +
                              "<a href='tel:+4912345' style='" + link + "'>call</a>" + frame + "</iframe>" +
                              "<script>setTimeout(() => location.href = 'mailto:page@example.org', 100)</script>",
                          "index")}};
  TPublication pub(site, {"AppTitle=Links"});
  TXServer x(false);
  TProcess p(pub.Path, x, {{"XDG_DATA_HOME", data.string()}, {"XDG_CONFIG_HOME", config.string()}});
  ASSERT_TRUE(p.WaitDiag("load-finished main tvp://site/index.html")) << p.Err();
  // Neither the page nor the foreign frame reaches the mail program by itself.
  EXPECT_TRUE(p.WaitDiag("external-refused mailto:page@example.org")) << p.Err();
  EXPECT_TRUE(p.WaitDiag("external-refused mailto:frame@example.org")) << p.Err();
  const std::string w = x.WaitWindow("^Links$");
  x.Sh("xdotool mousemove --window " + w + " 60 50 click 1");
  EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(log); })) << p.Err();
  EXPECT_EQ("mailto:reader@example.org?subject=Hi\n", ReadFile(log));
  // A link for a new window goes to the program as well, and opens no window of ours.
  x.Sh("xdotool mousemove --window " + w + " 60 150 click 1");
  EXPECT_TRUE(WaitFor([&] { return ReadFile(log).find("mailto:new@example.org\n") != std::string::npos; }))
      << p.Err();
  EXPECT_EQ(1u, x.Windows("^Links$").size());
  // tel: has no program here unless the system brings one.
  if (testing::Run("XDG_DATA_HOME=" + ShellQuote(data.string()) + " XDG_CONFIG_HOME=" + ShellQuote(config.string()) +
                   " gio mime x-scheme-handler/tel")
          .Out.starts_with("No default")) {
    x.Sh("xdotool mousemove --window " + w + " 60 250 click 1");
    EXPECT_TRUE(p.WaitDiag("No program on this computer opens \"tel:+4912345\".")) << p.Err();
  }
  EXPECT_EQ("mailto:reader@example.org?subject=Hi\nmailto:new@example.org\n", ReadFile(log));  // nothing more went out
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
}

TEST(ExternalLinks, OnlySchemesTheEngineDoesNotShowLeaveIt) {
  const struct {
    const char* Url;
    bool Desktop;
  } cases[] = {{"mailto:a@b", true}, {"TEL:+1", true}, {"sms:+1", true}, {"magnet:?xt=1", true}, {"tvp://site/a", false}, {"HTTPS://x/", false}, {"http://x/", false}, {"file:///etc", false}, {"data:text/html,x", false}, {"javascript:1", false}, {"blob:tvp://site/1", false}, {"about:blank", false}, {"", false}, {"no-scheme", false}, {"1a:b", false}};
  for (const auto& c : cases) EXPECT_EQ(c.Desktop, TBrowserForm::IsForDesktop(c.Url)) << c.Url;
}

}  // namespace
}  // namespace tolvane::testing
