#include "Runtime/Core/PageTemplates.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/TestArchive.h"

namespace tolvane {
namespace {

using namespace std::string_literals;

using testing::TTestArchive;

const TTestArchive& Site() {
  static const TTestArchive archive({
      {"site/head.html", "X"},
      {"site/logo.png", "PNG"},
      {"site/a.html", "A<!--template:b.html-->"},
      {"site/b.html", "B<!--template:c.html-->"},
      {"site/c.html", "C"},
      {"site/m.html", "<!--template:missing.html--><!--template:head.html-->"},
      {"site/sub/frag.html", "F"},
      {"site/\xC3\xA9.html", "E"},  // é.html, a UTF-8 name
      {"site/self.html", "s<!--template:self.html-->"},
      {"site/ping.html", "1<!--template:pong.html-->"},
      {"site/pong.html", "2<!--template:ping.html-->"},
      {"site/twice.html", "<!--template:twice.html--><!--template:twice.html-->"},
      {"site/empty.html", ""},
  });
  return archive;
}

std::string Expand(std::string_view page, const std::string& root = "site",
                   const TTemplateLimits& limits = {}) {
  TMemoryStream stream;
  stream.Write(page);
  ExpandTemplates(Site().Zip(), root, "site/page.html", stream, limits);
  return std::string(stream.View());
}

TEST(PageTemplatesTest, IsPagePathComparesTheExtensionExactly) {
  const std::pair<const char*, bool> cases[] = {
      {"site/a.html", true},
      {"site/a.htm", true},
      {"a.HTML", false},
      {"a.Htm", false},
      {"a.html5", false},
      {"a.png", false},
      {"noextension", false},
      {"dir.html/page", false},
      {"a.html\\x", false},
      {"a.htm:stream", false},
      {"a.b/c.html", true},
      {".html", true},
  };
  for (const auto& [path, page] : cases) EXPECT_EQ(page, IsPagePath(path)) << path;
}

TEST(PageTemplatesTest, FindPageInArchiveLooksUpPagesOnly) {
  EXPECT_GE(FindPageInArchive(Site().Zip(), "site/head.html"), 0);
  EXPECT_GE(FindPageInArchive(Site().Zip(), "SITE/HEAD.html"), 0);  // archive lookup ignores case
  EXPECT_EQ(-1, FindPageInArchive(Site().Zip(), "site/logo.png"));
  EXPECT_EQ(-1, FindPageInArchive(Site().Zip(), "site/head.htm"));
}

TEST(PageTemplatesTest, TemplatePathTrimsTheWholePath) {
  EXPECT_EQ("site/head.html", TemplatePath("site", "head.html"));
  EXPECT_EQ("site/ head.html", TemplatePath("site", " head.html"));
  EXPECT_EQ("site/head.html", TemplatePath("site", "head.html \t"));
  EXPECT_EQ("/head.html", TemplatePath("", "head.html"));
  EXPECT_EQ("site/head.html", TemplatePath(" site", "head.html"));
}

TEST(PageTemplatesTest, ExpandsMarkersByTheRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"a<!--template:head.html-->b", "aXb"},
      // The prefix test is exact: only upper-case markers means no expansion at all ...
      {"a<!--Template:head.html-->b", "a<!--Template:head.html-->b"},
      // ... but with one lower-case marker the pattern ignores case.
      {"<!--TEMPLATE:head.html--> <!--template:head.html-->", "X X"},
      // Marker text is replaced without regard to case, wherever it occurs.
      {"<!--template:head.html-->|<!--TEMPLATE:HEAD.HTML-->", "X|X"},
      {"<!--template:head.htm-->", "<!--template:head.htm-->"},
      {"<!--template:logo.png-->", "<!--template:logo.png-->"},
      {"<!--template:missing.html-->", "<!--template:missing.html-->"},
      {"<!--template: head.html-->", "<!--template: head.html-->"},
      {"<!--template:head.html -->", "X"},
      {"<!--template:head\n.html-->", "<!--template:head\n.html-->"},
      {"<!--template:head\r.html-->", "<!--template:head\r.html-->"},
      {"<!--template:head\v.html-->", "<!--template:head\v.html-->"},
      {"<!--template:head\f.html-->", "<!--template:head\f.html-->"},
      {"<!--template:-->", "<!--template:-->"},
      {"<!-- template:head.html-->", "<!-- template:head.html-->"},
      {"<!--template :head.html-->", "<!--template :head.html-->"},
      // The shortest NAME: the rest stays as text.
      {"<!--template:head.html-->x-->", "Xx-->"},
      // Names are relative to the root folder, and may reach into subfolders.
      {"<!--template:sub/frag.html-->", "F"},
      {"<!--template:../site/head.html-->", "<!--template:../site/head.html-->"},
      // A name in the page's code page (byte E9 is é) finds the UTF-8 entry name.
      {"<!--template:\xE9.html-->", "E"},
      // A template's own markers: expanded in later passes, three passes for a chain.
      {"<!--template:a.html-->", "ABC"},
      {"<!--template:a.html--><!--template:c.html-->", "ABCC"},
      // The first marker left names a missing template: no further pass.
      {"<!--template:m.html-->", "<!--template:missing.html--><!--template:head.html-->"},
  };
  for (const auto& [page, want] : cases) EXPECT_EQ(want, Expand(page)) << page;
}

TEST(PageTemplatesTest, BytesOutsideMarkersPassUnchanged) {
  // A UTF-8 page with a byte-order mark, the code page's unassigned bytes and every high byte.
  std::string tail;
  for (int b = 0x80; b <= 0xFF; ++b) tail += static_cast<char>(b);
  const std::string before =
      "\xEF\xBB\xBF"
      "caf\xC3\xA9 \x81\x8D\x8F\x90\x9D\x00|"s;
  const std::string page = before + "<!--template:head.html-->" + tail;
  EXPECT_EQ(before + "X" + tail, Expand(page));
  const std::string plain = "no markers \x80\xFF";
  EXPECT_EQ(plain, Expand(plain));
}

TEST(PageTemplatesTest, EmptyRootFolderExpandsNothing) {
  EXPECT_EQ("<!--template:head.html-->", Expand("<!--template:head.html-->", ""));
}

TEST(PageTemplatesTest, PassLimitKeepsTheLastCompletePass) {
  EXPECT_EQ("AB<!--template:c.html-->", Expand("<!--template:a.html-->", "site", {2, 1u << 20}));
  // A marker that the page holds too is replaced in the same pass, inserted copies included.
  EXPECT_EQ("BCC", Expand("<!--template:b.html--><!--template:c.html-->", "site", {1, 1u << 20}));
  EXPECT_EQ("sss<!--template:self.html-->", Expand("<!--template:self.html-->", "site", {3, 1u << 20}));
}

TEST(PageTemplatesTest, SelfIncludingTemplatesStopAtTheBounds) {
  // A pair that includes each other: one template per pass, up to the pass limit.
  const TTemplateLimits limits;
  std::string want;
  for (int i = 0; i < limits.MaxPasses; ++i) want += (i % 2 == 0) ? "1" : "2";
  want += (limits.MaxPasses % 2 == 0) ? "<!--template:ping.html-->" : "<!--template:pong.html-->";
  EXPECT_EQ(want, Expand("<!--template:ping.html-->"));

  // A template that doubles itself every pass: stopped by the size bound, keeping the last
  // pass that fitted, which consists of whole markers only.
  const std::string marker = "<!--template:twice.html-->";
  const TTemplateLimits small{100, 64 * 1024};
  const std::string page = Expand(marker, "site", small);
  EXPECT_LE(page.size(), small.MaxBytes);
  EXPECT_GT(page.size(), 100 * marker.size());
  ASSERT_EQ(0u, page.size() % marker.size());
  for (std::size_t i = 0; i < page.size(); i += marker.size())
    ASSERT_EQ(marker, page.substr(i, marker.size())) << i;
}

// Within a pass a marker met again is replaced again only when a replacement has brought it
// back: from the template itself, or joined at the edge of a replaced marker.
TEST(PageTemplatesTest, MarkersBroughtBackInAPassAreReplacedAgain) {
  const TTemplateLimits onePass{1, 1u << 20};
  const struct { std::string Page, Expanded; } cases[] = {
      {"<!--template:c.html--><!--template:c.html-->", "CC"},
      {"<!--template:self.html--><!--template:SELF.html-->",
       "ss<!--template:self.html-->ss<!--template:self.html-->"},
      {"<!--template:c.html--><!--templ<!--template:empty.html-->ate:c.html--><!--template:c.html-->", "CCC"},
      {"<!--template:c.html--><!--templ<!--template:empty.html-->ate:c.html-->", "C<!--template:c.html-->"},
      {"<!--template:c.html--><!--template:b.html--><!--template:c.html-->", "CBCC"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Expanded, Expand(c.Page, "site", onePass)) << c.Page;
}

// Pages that each include the next one twice: every pass doubles the markers, and each pass
// still takes one sweep.
TEST(PageTemplatesTest, TemplatesThatFanOutExpandFully) {
  TTestArchive::TEntries files;
  const int depth = 14;
  for (int i = 0; i < depth; ++i) {
    const std::string next = "<!--template:p" + std::to_string(i + 1) + ".html-->";
    files.emplace_back("site/p" + std::to_string(i) + ".html", next + next);
  }
  files.emplace_back("site/p" + std::to_string(depth) + ".html", "x");
  const TTestArchive archive(files);
  TMemoryStream stream;
  stream.Write("<!--template:p0.html-->");
  ExpandTemplates(archive.Zip(), "site", "site/page.html", stream);
  EXPECT_EQ(std::string(1u << depth, 'x'), std::string(stream.View()));
}

}  // namespace
}  // namespace tolvane
