// The checks of "tolvane-pack check": references found in pages and style sheets, and what
// the runtime's own lookup makes of them, on archives written in memory.
#include <gtest/gtest.h>

#include <zlib.h>

#include <future>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "Tools/Pack/ConfigText.h"
#include "Runtime/Core/SearchIndexBuild.h"
#include "Tools/Pack/CheckPageFeed.h"
#include "Tools/Pack/CssReferences.h"
#include "Tools/Pack/HtmlReferences.h"
#include "Tools/Pack/SiteCheck.h"
#include "Tools/Pack/ZipWriter.h"

namespace tolvane {
namespace {

// Each reference found becomes one string such as "2:@theme.css", and the list is compared
// unsorted, so a case fixes the order of the references as well as their number, line and kind.
TEST(CssReferences, TokenisedAsCss) {
  struct Case {
    std::string Css;
    std::vector<std::string> Want;  // "url" or "@url" for imports, with the line: "2:a.png"
  };
  const std::vector<Case> cases = {
      {"a{background:url(a.png)}", {"1:a.png"}},
      {"a{background:URL( \"b c.png\" )}", {"1:b c.png"}},
      {"a{background:url(  'q\\'s.png'  )}", {"1:q's.png"}},
      {"/* url(no.png) */\nb{x:url(yes.png)}", {"2:yes.png"}},
      {"@import \"base.css\";\n@IMPORT url(theme.css) screen;", {"1:@base.css", "2:@theme.css"}},
      {"a{content:\"url(no.png)\"}", {}},
      {"a{b:url(\\31 .png)}", {"1:1.png"}},     // a hex escape and its blank
      {"a{b:url(bad url.png)}", {}},            // a blank inside: a bad url, never loaded
      {"a{b:u\\72l(esc.png)}", {"1:esc.png"}},  // an escaped letter in the function name
      {"a{b:xurl(no.png); c:src(no.png)}", {}},
      {"@import 'x.css' \n", {"1:@x.css"}},
      {"a{b:\"open\nc{d:url(after.png)}", {"2:after.png"}},  // a bad string ends at the line
      {"a{b:url(unclosed.png", {"1:unclosed.png"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const TCssReference& r : FindCssReferences(c.Css)) {
      got.push_back(std::to_string(r.Line) + ":" + (r.Import ? "@" : "") + r.Url);
    }
    EXPECT_EQ(c.Want, got) << c.Css;
  }
}

TEST(HtmlReferences, SrcsetCandidatesAndElements) {
  // A comma inside an address belongs to it when no blank follows, so "c,d.png" stays whole. After
  // a descriptor a comma ends the candidate even without a blank, which is why "1x,b.png" starts a
  // new one.
  EXPECT_EQ((std::vector<std::string>{"a.png", "b.png", "c,d.png"}),
            SrcsetUrls(" a.png 1x,b.png  2x , c,d.png 3x"));
  // Commas right after an address end it and are not part of it, and the doubled comma adds no
  // empty candidate.
  EXPECT_EQ((std::vector<std::string>{"a.png", "b.png"}), SrcsetUrls("a.png,, b.png"));
  // Commas within parentheses do not split candidates: "(max-width: 1, 2) 1x" is all descriptor,
  // so "2)" is not taken for an address.
  EXPECT_EQ((std::vector<std::string>{"x.png"}), SrcsetUrls("x.png (max-width: 1, 2) 1x"));

  const THtmlReferences refs = FindHtmlReferences(
      "<base href=\"sub/\"><p>unclosed <a href='a&amp;b.html'>x</a>\n<img src=i.png srcset=\"j.png 2x\">"
      "<video poster=p.png><source src=v.webm></video>\n<object data=o.pdf></object><td background=t.png>"
      "<span style=\"background:url(s.png)\"></span><a name=nohref>");
  EXPECT_EQ("sub/", refs.Base);
  std::vector<std::string> got;
  for (const THtmlReference& r : refs.References) {
    got.push_back(std::to_string(r.Line) + " " + r.Where + " " + r.Url + (r.Navigation ? " nav" : ""));
  }
  // The list is in document order, with entities decoded (a&amp;b.html becomes a&b.html). Only the
  // link is marked as navigation; pictures, media and objects are loaded by the page itself.
  EXPECT_EQ((std::vector<std::string>{"1 a href a&b.html nav", "2 img src i.png", "2 img srcset j.png",
                                      "2 video poster p.png", "2 source src v.webm", "3 object data o.pdf",
                                      "3 td background t.png", "3 span style s.png"}),
            got);

  // A style attribute over several lines: each url() on its own line, never past the page's end
  // (the parser numbers the element by the line its start tag ends on).
  got.clear();
  for (const THtmlReference& r :
       FindHtmlReferences("<p>\n<div style=\"a: url(one.png);\nb: url(two.png)\">\n<i style='c: url(three.png)\n").References)
    got.push_back(std::to_string(r.Line) + " " + r.Url);
  EXPECT_EQ((std::vector<std::string>{"2 one.png", "3 two.png", "4 three.png"}), got);
}

// Check writes the entries to a zip in memory, opens it and runs the check. The archive stays in
// Archive and Zip afterwards, so a test can call Check just to build one and then check it again
// with other options. Names and direct use of Zip need such a call first, because Zip is null
// until then.
class SiteCheck : public ::testing::Test {
protected:
  // entries in archive order.
  TCheckReport Check(const std::vector<std::pair<std::string, std::string>>& entries, const std::string& config) {
    TZipWriter writer("");
    // The entries are a list of pairs and not a map, so that a test can give the same name twice
    // and choose the order; which of two equal names is served depends on that order.
    for (const auto& [name, bytes] : entries) writer.Add(name, bytes, 0, {TZipWriter::TMethod::Stored, false, false});
    writer.Add("tv-config", EncodeConfigText(config), 0, {TZipWriter::TMethod::Stored, false, false});
    Archive = writer.Finish();
    Zip = std::make_unique<TZipReader>(build::kArchivePassword);
    // An ASSERT macro returns without a value, which a function that returns a report cannot do,
    // so a failed open is only recorded here and the check still runs.
    EXPECT_TRUE(Zip->Open({reinterpret_cast<const std::uint8_t*>(Archive.data()), Archive.size()}).IsOk());
    return CheckPublication(*Zip, SettingsOf(config));
  }
  // Encodes the text the same way as the tv-config entry that Check writes, so the settings passed
  // to the check match those stored in the archive.
  static TPublicationSettings SettingsOf(const std::string& config) {
    TMemIniFile ini;
    ini.SetStrings(TMemIniFile::LinesFromBytes(EncodeConfigText(config)));
    return TPublicationSettings::Read(ini);
  }
  // The archive's entry names, in its order.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (int i = 0; i < Zip->Count(); ++i) names.push_back(Zip->Name(i));
    return names;
  }
  static std::vector<std::string> Summary(const TCheckReport& report) {
    std::vector<std::string> out;
    for (const TCheckFinding& f : report.Findings) {
      out.push_back(f.Kind + " " + f.Page + ":" + std::to_string(f.Line) + " " + f.Reference + " -> " + f.Target);
    }
    // Sorting by bytes makes the expected lists independent of the order in which findings were
    // made. Capitals and backslashes come before small letters, so "C:\" and "\\server" stand
    // ahead of "file:" on the same line.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Holds the bytes whose address Zip was opened with. It is declared before Zip, so it is
  // destroyed after it; keep that order.
  std::string Archive;
  std::unique_ptr<TZipReader> Zip;
};

TEST_F(SiteCheck, ReferencesAreResolvedAsTheRuntimeServesThem) {
  const TCheckReport report = Check(
      {{"site/index.html",
        "<!DOCTYPE html><link rel=stylesheet href=css/main.css>\n"
        "<!--template:head.html--><!--template:nothere.html-->\n"
        "<a href=\"About.html?x=1#t\">case, query, fragment</a> <a href=\"my page.html\">blank</a>\n"
        "<a href=\"caf%C3%A9.html\">escaped</a> <a href=\"café.html\">accent</a> <a href=/img/a.png>absolute</a>\n"
        "<a href=gone.html>broken</a> <a href=https://example.org/>ext</a> <a href=\"javascript:0\">js</a>\n"
        "<a href=files/notes.zip>save</a> <a href=files/absent.zip>save missing</a> <a href=files/tool.exe>run</a>\n"
        "<img src=img/a.png srcset=\"img/a.png 1x, img/b.png 2x\"><a href=#top>fragment</a>\n"
        "<a href=\"file:///home/me/site/about.html\">mine</a> <img src=\"C:\\Users\\me\\a.png\">"
        " <a href=\"\\\\server\\share\\a.html\">share</a> <img src=IMG/A.PNG>\n"},
       {"site/head.html", "<a href=about.html>from the template</a><img src=img/head.png>"},
       {"site/about.html", "<a href=index.html>back</a>"},
       {"site/my page.html", ""},
       {"site/café.html", ""},
       {"site/img/a.png", "png"},
       {"site/files/notes.zip", "zip"},
       {"site/files/tool.exe", "exe"},
       {"site/css/main.css", "@import 'base.css';\nh1{background:url(../img/a.png)}\np{background:url(../img/no.png)}"},
       {"site/css/base.css", ""}},
      "[Tolvane]\nRootDirName=site\nIndexPage=site/index.html\n");
  // Each finding at the line of the file written: the template's own fault in the template.
  EXPECT_EQ((std::vector<std::string>{
                "broken site/css/main.css:3 ../img/no.png -> site/img/no.png",
                "broken site/head.html:1 img/head.png -> site/img/head.png",
                "broken site/index.html:5 gone.html -> site/gone.html",
                "broken site/index.html:6 files/absent.zip -> site/files/absent.zip",
                "broken site/index.html:7 img/b.png -> site/img/b.png",
                "broken site/index.html:8 C:\\Users\\me\\a.png -> C:%5CUsers%5Cme%5Ca.png",
                "broken site/index.html:8 \\\\server\\share\\a.html -> %5C%5Cserver%5Cshare%5Ca.html",
                "broken site/index.html:8 file:///home/me/site/about.html -> file:///home/me/site/about.html",
                "case site/index.html:3 About.html?x=1#t -> site/about.html",
                "case site/index.html:8 IMG/A.PNG -> site/img/a.png",
                "external site/index.html:5 https://example.org/ -> https://example.org/",
                "run site/index.html:6 files/tool.exe -> site/files/tool.exe",
                "saved site/index.html:6 files/notes.zip -> site/files/notes.zip",
                "template site/index.html:2 <!--template:nothere.html--> -> site/nothere.html",
            }),
            Summary(report));
  // Some of the findings above, such as the external link and the saved file, are not faults; the
  // broken ones are enough to make the whole report count as broken.
  EXPECT_TRUE(report.Broken());
  EXPECT_EQ(5, report.Pages);  // the template too
  // main.css and base.css. The second is empty and is counted all the same.
  EXPECT_EQ(2, report.StyleSheets);
}

// Same-page links and links with a query are decided by their path: "#method.zip" is a place in
// the page, not a file to save.
TEST_F(SiteCheck, SamePageLinksCountAndAreNeverTakenOver) {
  const TCheckReport report = Check(
      {{"site/index.html",
        "<a href=#top>top</a> <a href=\"#method.zip\">method</a> <a href=\"?q=notes.zip\">search</a>\n"
        "<a href=\"files/notes.zip#page=2\">save</a>\n"},
       {"site/files/notes.zip", "zip"}},
      "[Tolvane]\nRootDirName=site\nIndexPage=site/index.html\n");
  EXPECT_EQ((std::vector<std::string>{"saved site/index.html:2 files/notes.zip#page=2 -> site/files/notes.zip"}),
            Summary(report));
  // The three links that stay on the page (#top, #method.zip and ?q=notes.zip) are counted
  // together with the one to the file, although they give no finding.
  EXPECT_EQ(4, report.References);
}

TEST_F(SiteCheck, NamesNoUrlReachesAndTheStartPage) {
  // The start page named in the settings is absent on purpose. site/A.html and site/a.html differ
  // only in case and are both reachable, and q?.html can be asked for with an escape, so none of
  // these may appear in the findings.
  const TCheckReport report = Check({{"site/A.html", "a"},
                                     {"site/a.html", "its own entry"},
                                     {"site/b.html", "shadowed"},
                                     {"site/b.html", "the later entry of a name is served"},
                                     {"/lead.html", "a leading slash never survives a request"},
                                     {"site/q?.html", "reached through %3F"},
                                     {"site/loop.html", "<!--template:loop.html-->"},
                                     {"site/ring.html", "<!--template:ring-a.html-->"},
                                     {"site/ring-a.html", "<!--template:ring-b.html-->"},
                                     {"site/ring-b.html", "\n<!--template:ring-a.html-->"}},
                                    "[Tolvane]\nRootDirName=site\nIndexPage=site/none.html\n");
  EXPECT_EQ((std::vector<std::string>{
                "shadowed site/b.html:0  -> site/b.html",
                "start-page :0 site/none.html -> site/none.html",
                "template site/loop.html:1 <!--template:loop.html--> -> site/loop.html",  // includes itself
                "template site/ring-a.html:0  -> site/ring-a.html",                       // through another template
                "template site/ring-b.html:0  -> site/ring-b.html",
                "unreachable /lead.html:0  -> lead.html",
            }),
            Summary(report));
  // Without an IndexPage setting the start page is reported too, with nothing to name as reference
  // or target.
  const TCheckReport none = Check({{"site/i.html", "i"}}, "[Tolvane]\nRootDirName=site\n");
  EXPECT_EQ((std::vector<std::string>{"start-page :0  -> "}), Summary(none));
  // Unlike external links or saved files, each kind of finding in this report counts as a fault.
  for (const TCheckFinding& f : report.Findings) EXPECT_TRUE(f.Broken) << f.Kind;
}

TEST_F(SiteCheck, ATemplatesFaultOnceInItsOwnFileNamingThePagesWhereItHolds) {
  // The same template in two folders: its relative picture exists beside one page only.
  const TCheckReport report = Check({{"site/index.html", "<p>top</p>\n<!--template:nav.html-->\n"},
                                     {"site/sub/page.html", "\n\n\n<!--template:nav.html-->"},
                                     {"site/sub/other.html", "<!--template:nav.html-->"},
                                     {"site/nav.html", "<nav>\n<img src=pic.png>\n<a href=gone.html>x</a></nav>"},
                                     {"site/sub/pic.png", "png"}},
                                    "[Tolvane]\nRootDirName=site\nIndexPage=site/index.html\n");
  // pic.png resolves to site/sub/pic.png for the two pages in sub and to the absent site/pic.png
  // for the index page. gone.html is absent for all three, yet it is one finding, with the target
  // as seen from the index page. The test stops here on a mismatch because the lines below index
  // into Findings.
  ASSERT_EQ((std::vector<std::string>{"broken site/nav.html:2 pic.png -> site/pic.png",
                                      "broken site/nav.html:3 gone.html -> site/gone.html"}),
            Summary(report));
  // The line is enough to pick a finding, since the two expected ones are on different lines of
  // the same template.
  const auto includedBy = [&](int line) {
    for (const TCheckFinding& f : report.Findings)
      if (f.Line == line) return f.IncludedBy;
    return std::vector<std::string>{};
  };
  EXPECT_EQ((std::vector<std::string>{"site/index.html"}), includedBy(2));
  // The index page and both pages in sub include the template, and the link is broken from each of
  // them.
  EXPECT_EQ(3u, includedBy(3).size());
  EXPECT_NE(std::string::npos, report.Findings[0].Message.find("included by site/index.html"));
}

TEST_F(SiteCheck, APageBeyondTheLimitIsNotRead) {
  // The report of this first run is ignored; the call only builds the archive. The page has 5000
  // bytes and is over the limit of 4096 set below, while the style sheet with its 100 blanks is
  // under it and must not be reported.
  Check({{"site/index.html", std::string(5000, 'x')}, {"site/a.css", std::string(100, ' ')}},
        "[Tolvane]\nRootDirName=site\nIndexPage=site/index.html\n");
  TMemIniFile ini;
  ini.SetStrings(TMemIniFile::LinesFromBytes("[Tolvane]\nRootDirName=site\nIndexPage=site/index.html\n"));
  TCheckOptions options;
  options.MaxPageBytes = 4096;
  options.Workers = 3;
  const TCheckReport report = CheckPublication(*Zip, TPublicationSettings::Read(ini), options);
  EXPECT_EQ((std::vector<std::string>{"too-large site/index.html:0  -> site/index.html"}), Summary(report));
  // The message must name the option that raises the limit, so that the user can act on it.
  EXPECT_NE(std::string::npos, report.Findings[0].Message.find("--max-size")) << report.Findings[0].Message;
}

// Pack counts the faults only, and reads a page with the parser only when a value that could be
// a reference might be broken: every page here holds a fault that only a parse finds right, a
// value that looks broken and is not, or none. Pack must find exactly the faults check lists.
const std::string kFaultsConfig = "[Tolvane]\nRootDirName=site\nIndexPage=site/index.html\nExtractFileExts=.zip\n";
// Used by two tests, which name the pages with and without a fault, so a page added here belongs
// in those lists as well. In base.html the link moves to site/sub/a.html, which is absent although
// site/a.html exists. In inside-value.html the first href is only text of the title. The page with
// a null byte gives its length, 24, because the literal would otherwise end at that byte.
const std::vector<std::pair<std::string, std::string>> kFaultPages = {
    {"site/index.html", "<a href=a.html>fine</a> <img src='img/a.png'> <a href=\"https://x.org/?a=1&amp;b=2\">ext</a>"},
    {"site/entity.html", "<a href=\"gon&#101;.html\">decoded</a> <a href=\"a&amp;b.html\">none</a>"},
    {"site/base.html", "<BASE HREF=\"sub/b.html\"><a href=a.html>moved</a>"},
    {"site/style-element.html", "<style>\np{background:url(no.png)}</style><a href=a.html>x</a>"},
    {"site/style-attribute.html", "<span\nstyle=\"color:red;background:url( 'no.png' )\">x</span>"},
    {"site/srcset.html", "<img src=img/a.png srcset=\"img/a.png 1x,no.png 2x\">"},
    {"site/case-and-blanks.html", "<A HREF = 'no.html' >x</A><IMG\tSRC\n=\nno.png>"},
    {"site/unquoted.html", "<a title=\"x\" href=no.html>x</a><a href=a.html>y</a>"},
    {"site/inside-value.html", "<a title='href=\"a.html\" ' href=\"no.html\">x</a>"},
    {"site/text-only.html", "<p>href=\"no.html\" src = no.png, as a page may say</p><script>x.src=\"no.js\"</script>"},
    {"site/taken-over.html", "<a href=files/absent.zip>link</a> <img src=img/a.png>"},
    {"site/own-disk.html", "<img src=\"C:\\pics\\a.png\"> <a href=\"file:///home/me/a.html\">x</a>"},
    {"site/entity-scheme.html", "<a href=\"h&#116;tp:x.html\">http after all</a> <a href=\"&#116;vp:no.html\">tvp</a>"},
    {"site/latin1.html", "<meta charset=iso-8859-1><p>caf\xE9</p><a href=no.html>x</a>"},
    {"site/nul.html", std::string("<a href=\"no.html\0\">x</a>", 24) + "<a href=gone.html>y</a>"},
    {"site/marker.html", "<!--template:nothere.html--><a href=a.html>x</a>"},
    {"site/a.html", "<a href=\"#top\">top</a> <a href=\"?q\">q</a> <a href=\"\">self</a> <a href=javascript:0>js</a>"},
    {"site/sub/b.html", "<a href=../a.html>up</a> <a href=../../outside.html>out</a>"},
    {"site/img/a.png", "png"},
    {"site/css/a.css", "p{background:url(../img/a.png)}\nq{background:url(no.png)}"},
};

TEST_F(SiteCheck, PackFindsTheFaultsCheckFinds) {
  // Called only for the archive it leaves in Zip; the two runs compared below are made on that.
  Check(kFaultPages, kFaultsConfig);
  const TPublicationSettings settings = SettingsOf(kFaultsConfig);
  TCheckReport full = CheckPublication(*Zip, settings);
  // The full check also lists what is no fault, such as the external link of index.html; that has
  // to go before the two lists can be equal.
  std::erase_if(full.Findings, [](const TCheckFinding& f) { return !f.Broken; });
  TCheckOptions faultsOnly;
  faultsOnly.FaultsOnly = true;
  const TCheckReport packed = CheckPublication(*Zip, settings, faultsOnly);
  // Equal lists alone would also result if both runs missed the same fault or both invented one.
  // The two loops below therefore name pages that must have a finding and pages that must not.
  EXPECT_EQ(Summary(full), Summary(packed));
  // Each page above that holds a fault, found once.
  for (const char* page : {"entity", "base", "style-element", "style-attribute", "srcset", "case-and-blanks", "unquoted",
                           "inside-value", "taken-over", "own-disk", "entity-scheme", "latin1", "nul", "marker", "sub/b"}) {
    const std::string name = std::string("site/") + page + ".html";
    EXPECT_TRUE(std::any_of(packed.Findings.begin(), packed.Findings.end(), [&](const TCheckFinding& f) { return f.Page == name; }))
        << name;
  }
  for (const char* page : {"index", "text-only", "a"}) {
    const std::string name = std::string("site/") + page + ".html";
    EXPECT_TRUE(std::none_of(packed.Findings.begin(), packed.Findings.end(), [&](const TCheckFinding& f) { return f.Page == name; }))
        << name;
  }
}

// Two directory records over one stored page, as a crafted archive has them: read once.
TEST_F(SiteCheck, EntriesSharingTheirBytesAreReadOnce) {
  const std::string page = "<a href=gone.html>x</a>";
  // Appends the lowest bytes of v, least significant first, as zip headers store numbers: le(zip,
  // 20, 2) adds 0x14 and 0x00.
  const auto le = [](std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(page.data()), page.size()));
  const std::string first = "site/a.html";
  std::string zip;
  // The one local header, for a stored entry, so both sizes are the length of the page. It takes
  // 30 bytes, and with 11 for the name and 23 for the page the central directory starts at 64.
  le(zip, 0x04034b50, 4), le(zip, 20, 2), le(zip, 0, 2), le(zip, 0, 2), le(zip, 0, 4), le(zip, crc, 4);
  le(zip, page.size(), 4), le(zip, page.size(), 4), le(zip, first.size(), 2), le(zip, 0, 2);
  zip += first + page;
  const std::size_t cd = zip.size();
  // Both directory records end with offset 0 and so point to the same local header and the same
  // bytes; only the names differ. Each takes 46 bytes and an 11 byte name, which makes the
  // directory 114 bytes long.
  for (const std::string& name : {first, std::string("site/b.html")}) {
    le(zip, 0x02014b50, 4), le(zip, 20, 2), le(zip, 20, 2), le(zip, 0, 2), le(zip, 0, 2), le(zip, 0, 4);
    le(zip, crc, 4), le(zip, page.size(), 4), le(zip, page.size(), 4), le(zip, name.size(), 2), le(zip, 0, 2);
    le(zip, 0, 2), le(zip, 0, 2), le(zip, 0, 2), le(zip, 0, 4), le(zip, 0, 4);
    zip += name;
  }
  const std::size_t cdSize = zip.size() - cd;
  // The end record: two entries on this disk and in total, then the size and the start of the
  // directory. These must match what was written above, or a reader cannot find the records.
  le(zip, 0x06054b50, 4), le(zip, 0, 2), le(zip, 0, 2), le(zip, 2, 2), le(zip, 2, 2), le(zip, cdSize, 4);
  le(zip, cd, 4), le(zip, 0, 2);
  Archive = zip;
  TZipReader reader("");
  ASSERT_TRUE(reader.Open({reinterpret_cast<const std::uint8_t*>(Archive.data()), Archive.size()}).IsOk());
  TMemIniFile ini;
  ini.SetStrings(TMemIniFile::LinesFromBytes("[Tolvane]\nRootDirName=site\nIndexPage=site/a.html\n"));
  const TCheckReport report = CheckPublication(reader, TPublicationSettings::Read(ini));
  // The second entry is reported with the first as its target, and the broken link is listed only
  // for the first, since the shared bytes are read once.
  EXPECT_EQ((std::vector<std::string>{"broken site/a.html:1 gone.html -> site/gone.html",
                                      "overlapping site/b.html:0  -> site/a.html"}),
            Summary(report));
  EXPECT_EQ(1, report.Pages);
}

// The store as the check reads it, telling when the check first looks a name up: by then it
// takes the pages the search index brings.
class TLookedUpStore final : public TPublicationStore {
public:
  explicit TLookedUpStore(const TZipReader& zip) : FZip(zip) {}
  // The check may look names up from several threads, and setting a promise twice throws, so the
  // flag lets only the first call set it. The method is const, which is why the promise and the
  // flag are mutable.
  int FindFile(std::string_view name) const override {
    std::call_once(FOnce, [&] { LookedUp.set_value(); });
    return FZip.FindFile(name);
  }
  TExtractResult Extract(int index, TMemoryStream& stream) const override { return FZip.Extract(index, stream); }
  std::unique_ptr<TEntryReader> OpenReader(int index) const override { return FZip.OpenReader(index); }
  // A promise gives out its future only once. A test with more than one waiting thread has to take
  // it once and share it.
  mutable std::promise<void> LookedUp;

private:
  // Only a reference, so the reader has to outlive this store.
  const TZipReader& FZip;
  mutable std::once_flag FOnce;
};

// Pages the index parses are checked from that parse; the others (style sheets, pages whose
// templates change what is served, those beyond the limit, shadowed ones) are read by the
// check itself. The report and the index are the same either way.
TEST_F(SiteCheck, PagesFromTheSearchIndexParseAreCheckedAlike) {
  const std::string config = "[Tolvane]\nRootDirName=site\nIndexPage=site/index.html\n";
  Check({{"site/index.html",
          "<!DOCTYPE html><title>Start</title><link rel=stylesheet href=css/main.css>\n"
          "<base href=sub/><a href=gone.html>broken</a> <a href=https://example.org/>ext</a>\n"
          "<img src=pic.png srcset=\"a.png 1x, b.png 2x\"><style>p{background:url(s.png)}</style>\n"
          "<span style=\"background:\nurl(t.png)\">text</span>"},
         {"site/sub/pic.png", "png"},
         {"site/with.html", "<h1>Head</h1>\n<!--template:nav.html-->\n<a href=missing.html>x</a>"},
         {"site/upper.html", "<!--TEMPLATE:nav.html-->\n<a href=also-missing.html>x</a>"},
         {"site/nav.html", "<nav><a href=nav-gone.html>n</a></nav>"},
         {"site/big.html", std::string(5000, 'x')},
         {"site/twice.html", "<a href=first-gone.html>shadowed</a>"},
         {"site/twice.html", "<a href=second-gone.html>served</a>"},
         {"site/empty.html", ""},
         {"site/café.html", "<p>Fahrräder <a href=\"ü.html\">ü</a>"},
         {"site/css/main.css", "h1{background:url(../no.png)}"}},
        config);
  const TPublicationSettings settings = SettingsOf(config);
  const std::vector<std::string> names = Names();
  TCheckOptions options;
  options.MaxPageBytes = 4096;
  // Stricter than Summary: the findings stay in the order of the report and are written as JSON
  // with their messages, and the three counts follow. The two runs must agree in all of it.
  const auto asText = [](const TCheckReport& report) {
    std::string text;
    for (const TCheckFinding& f : report.Findings) text += ToJson(f) + "\n";
    return text + std::to_string(report.Pages) + " " + std::to_string(report.StyleSheets) + " " +
           std::to_string(report.References);
  };
  // The results to compare with: the check and the index each made alone, before any thread is
  // started or feed is set.
  const std::string alone = asText(CheckStore(*Zip, names, settings, options));
  const std::string indexAlone = BuildSearchIndex(*Zip, EntriesOf(*Zip), "site");

  // Counts the pages whose parse the check read too.
  struct TCounting final : TPageListener {
    // Decides for each page whether the check wants its parse. It is handed a wrapped parse
    // function, so the test can see that decision.
    TCheckPageFeed Feed;
    // Atomic because the index build may call Page from more than one thread.
    std::atomic<int> Shared{0};
    TPageText Page(const TStoreEntry& entry, std::string_view written, TExtractResult result, const TParse& parse) override {
      return Feed.Page(entry, written, result, [&](TPageEvents* also) {
        // A null pointer means that only the index needs this parse. Either way the call goes on
        // to the real parse, so the index still gets its text.
        if (also) ++Shared;
        return parse(also);
      });
    }
  } counting;
  // Only the check goes through this store. The index below reads Zip directly, so its own lookups
  // cannot give the signal it is waiting for.
  TLookedUpStore store(*Zip);
  std::string indexShared;
  std::thread index([&] {
    // Holds the index back until the check is under way. The signal comes from CheckStore on the
    // main thread, so this thread must not be joined before that call.
    store.LookedUp.get_future().wait();
    TSearchBuildOptions build;
    build.Listener = &counting;
    indexShared = BuildSearchIndex(*Zip, EntriesOf(*Zip), "site", build);
    // Tells the check that no more pages will come from this feed, so it need not wait for those
    // it was not given.
    counting.Feed.Done();
  });
  options.Feeds = {&counting.Feed};
  const std::string shared = asText(CheckStore(store, names, settings, options));
  // The join comes before indexShared is read, as the other thread writes it.
  index.join();
  EXPECT_EQ(alone, shared);
  EXPECT_EQ(indexAlone, indexShared);
  // index, nav (a page of its own to the check), the served twice, empty, café.
  EXPECT_EQ(5, counting.Shared.load());
  // Two equal reports could both lack these findings. The three lines make sure that the faults of
  // pages with templates and the page over the limit are really there.
  EXPECT_NE(std::string::npos, alone.find("missing.html")) << alone;
  EXPECT_NE(std::string::npos, alone.find("also-missing.html"));
  EXPECT_NE(std::string::npos, alone.find("too-large"));
}

// Pack hands the check each page and style sheet its workers have read, from two feeds at
// once when the search index reads the pages too: each is checked once, as if read alone.
TEST_F(SiteCheck, PackCountsFromTheFilesItPacks) {
  Check(kFaultPages, kFaultsConfig);
  const TPublicationSettings settings = SettingsOf(kFaultsConfig);
  const std::vector<std::string> names = Names();
  TCheckOptions options;
  options.FaultsOnly = true;
  const TCheckReport alone = CheckStore(*Zip, names, settings, options);

  TLookedUpStore store(*Zip);
  TCheckPageFeed packed, indexed;
  // Both start once the check is under way, as in pack.
  const std::shared_future<void> lookedUp = store.LookedUp.get_future().share();
  // Brings each entry of the archive to one feed, whatever its kind. The two threads run from
  // opposite ends, so the feeds offer the same page at different times and either may be first.
  const auto feed = [&](TCheckPageFeed& to, bool backwards) {
    lookedUp.wait();
    for (int n = 0; n < Zip->Count(); ++n) {
      const int i = backwards ? Zip->Count() - 1 - n : n;
      TMemoryStream bytes;
      const TExtractResult result = Zip->Extract(i, bytes);
      to.Page({i, Zip->Name(i)}, bytes.View(), result, [&](TPageEvents* also) {
        // Parses only when the feed asks for the events. No index is built here, so the page text
        // returned is empty.
        if (also) ParseHtmlEvents(bytes.View(), *also);
        return TPageText{};
      });
    }
    to.Done();
  };
  std::thread packing([&] { feed(packed, false); });
  std::thread indexing([&] { feed(indexed, true); });
  options.Feeds = {&packed, &indexed};
  // Runs on this thread while the other two wait for its first lookup. Joining them before this
  // call would wait forever.
  const TCheckReport fed = CheckStore(store, names, settings, options);
  packing.join();
  indexing.join();
  EXPECT_EQ(Summary(alone), Summary(fed));
  // Each page is offered twice, once by each feed, so a page checked twice would show in these
  // counts.
  EXPECT_EQ(alone.Pages, fed.Pages);
  EXPECT_EQ(alone.StyleSheets, fed.StyleSheets);
  // The style sheet is in no list of pages to look for, so its fault is asked for by name here.
  EXPECT_NE(std::string::npos, ::testing::PrintToString(Summary(fed)).find("site/css/a.css:2 no.png"));
}

TEST(SiteCheckJson, OneObjectPerFindingEscapedForJson) {
  TCheckFinding f{"broken", true, "site/a\"b.html", 3, "x\\y\n", std::string("t\x01\xFF", 3), "m"};
  EXPECT_EQ(
      "{\"kind\":\"broken\",\"broken\":true,\"page\":\"site/a\\\"b.html\",\"line\":3,"
      "\"reference\":\"x\\\\y\\u000a\",\"target\":\"t\\u0001\\ufffd\",\"message\":\"m\"}",
      ToJson(f));
}

}  // namespace
}  // namespace tolvane
