// tolvane-pack init DIR: a starter site (a start page that uses a template, a style sheet) and
// a settings file with every key, its default and the style names, ready for
// "tolvane-pack pack DIR -o BOOK".
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "Runtime/Core/SettingsRules.h"
#include "Shared/Core/StrUtils.h"
#include "Tools/Pack/CommandArgs.h"
#include "Tools/Pack/PackCommands.h"
#include "Tools/Pack/SitePlan.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// The names used in the page, style.css in the link and header.html in the template marker, must
// match the files CmdInit writes, or the starter site begins with broken references.
constexpr char kIndexPage[] = R"(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <title>My publication</title>
  <meta name="description" content="A publication made with Tolvane">
  <link rel="stylesheet" href="style.css">
</head>
<body>
  <!--template:header.html-->
  <main>
    <h1>Welcome</h1>
    <p>Edit <code>index.html</code>, add pages and pictures beside it, then pack the folder:</p>
    <pre>tolvane-pack pack FOLDER -o my-book</pre>
    <p>The banner above comes from <code>header.html</code>, included by a template marker;
       every page can include it the same way.</p>
  </main>
</body>
</html>
)";

constexpr char kHeader[] = R"(<header class="banner">
  <a href="index.html">My publication</a>
</header>
)";

constexpr char kStyleSheet[] = R"(body {
  margin: 0;
  font: 16px/1.5 sans-serif;
  color: #222;
  background: #fafafa;
}
.banner {
  padding: 0.75em 1.5em;
  background: #2c5d8f;
}
.banner a {
  color: #fff;
  text-decoration: none;
  font-weight: bold;
}
main {
  max-width: 40em;
  margin: 2em auto;
  padding: 0 1.5em;
}
)";

// The settings file: every key with its meaning and default. The two that the packer fills in
// itself stay commented out, so that it does.
std::string SettingsText() {
  // The text is built from the rule table, so a rule added there gets its entry without a change
  // here; the branches below are for keys whose plain default is not what a new site should start
  // with.
  std::string text =
      "; Settings of the publication, read by tolvane-pack pack from this folder (tv-config.ini is\n"
      "; never packed as a page). Lines starting with \";\" are comments. Numbers are decimal;\n"
      "; 1 means yes and 0 no.\n"
      "[Tolvane]\n";
  for (const TSettingRule& rule : kSettingRules) {
    text += "\n; " + std::string(rule.Meaning) + "\n";
    const std::string key(rule.Key);
    if (key == "AppTheme") {
      text += "; Windows, or one of:";
      // The width of the line just begun, which has 21 characters. A name adds its length and two
      // more for the blank and the comma, and one that would pass 94 starts a new comment line: at
      // 90, a name of two letters still fits and one of three wraps.
      std::size_t width = 21;
      for (const std::string& name : StyleNames()) {
        if (width + name.size() + 2 > 94) {
          text += "\n;  ";
          width = 4;
        }
        text += " " + name + ",";
        width += name.size() + 2;
      }
      // Turns the comma after the last name into the line's end, so that the key below starts on a
      // line of its own and is not swallowed by the comment.
      text.back() = '\n';
      text += key + "=" + std::string(rule.Default) + "\n";
    } else if (key == "RootDirName") {
      text += "; (left out: the packer names the site folder)\n; " + key + "=\n";
    } else if (key == "IndexPage") {
      text += "; (left out: index.html of the site opens first)\n; " + key + "=\n";
    } else if (key == "AppIdentity") {
      // Made once here, so that every edition packed from this folder keeps its readers' data.
      text += key + "=" + TStrUtils::GetGUID() + "\n";
    } else if (key == "AppTitle") {
      text += key + "=My publication\n";
    } else {
      text += key + "=" + std::string(rule.Default) + "\n";
    }
  }
  return text;
}

}  // namespace

int CmdInit(const TCommandArgs& args) {
  const TParsedArgs parsed = ParseArgs(args, {});
  ExpectPositionals(parsed, 1, "the folder to make");
  const fs::path dir = parsed.Positional[0];
  std::error_code ec;
  // A missing or empty folder passes; a plain file or a folder with contents is refused before
  // anything is written, so no existing page is overwritten. A folder that cannot be examined is
  // refused as well, because the failed queries return false.
  if (fs::exists(dir, ec) && !(fs::is_directory(dir, ec) && fs::is_empty(dir, ec))) {
    throw std::runtime_error(dir.string() + " already exists and is not an empty folder; name a new one");
  }
  // For a folder that already exists this returns false without an error, so the error code is
  // tested and not the result.
  fs::create_directories(dir, ec);
  if (ec) throw std::runtime_error("cannot make the folder " + dir.string() + ": " + ec.message());
  // The settings text is complete before the first file is written. The settings go under the
  // shared constant's name, not a literal, so that the file and the message printed below agree.
  const std::vector<std::pair<const char*, std::string>> files = {
      {"index.html", kIndexPage},
      {"header.html", kHeader},
      {"style.css", kStyleSheet},
      {kSiteSettingsFile, SettingsText()},
  };
  for (const auto& [name, text] : files) WriteWholeFile(dir / name, text);
  std::printf(
      "%s: a starter site (index.html, header.html, style.css) and its settings (%s)\n"
      "see it while you write: %s preview %s\n"
      "what a reader would hit: %s check %s\n"
      "pack it with: %s pack %s -o my-book\n",
      dir.c_str(), kSiteSettingsFile, kPackProgram, dir.c_str(), kPackProgram, dir.c_str(), kPackProgram, dir.c_str());
  return 0;
}

// Prints the names from the same StyleNames() list that SettingsText offers for AppTheme, one to a
// line with nothing around them, so that a script can read the output. The text is gathered first
// and written in one call.
int CmdStyles(const TCommandArgs& args) {
  const TParsedArgs parsed = ParseArgs(args, {});
  ExpectPositionals(parsed, 0, "no arguments");
  std::string text;
  for (const std::string& name : StyleNames()) text += name + "\n";
  WriteStdout(text);
  return 0;
}

}  // namespace tolvane
