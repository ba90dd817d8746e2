// The packer's command line, run as a person runs it: the real tolvane-pack and runtime,
// archives also made by Info-ZIP and 7-Zip.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "BuildConfig.h"
#include "Runtime/Core/AccessPassword.h"
#include "Runtime/Core/SettingsRules.h"
#include "Shared/Core/Utf.h"
#include "Tools/Pack/ConfigText.h"
#include "support/TestSupport.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::RunResult;
using testing::ShellQuote;
using testing::TempDir;
using testing::WriteFile;

std::string Q(const fs::path& p) { return ShellQuote(p.string()); }
// A command line run through the shell (named apart from gtest's Test::Run).
RunResult Shell(const std::string& commandLine) { return testing::Run(commandLine); }
// A settings text without the identity that pack makes for a site that has none.
std::string WithoutNewIdentity(const std::string& text) {
  return std::regex_replace(text, std::regex("AppIdentity=[0-9A-F-]{36}\r\n"), "");
}

// GoogleTest builds a new object for each test, so Dir and the site in it start fresh. Tests may
// overwrite, add or remove site files without affecting one another.
class PackCli : public ::testing::Test {
protected:
  void SetUp() override {
    // Several tests compare complete listings or counts with these four files plus tv-config. A
    // fifth file here would shift the entry numbers and, for example, turn the six lines expected
    // by the escaping test into seven.
    WriteFile(Dir / "site/index.html", "<h1>Index</h1>");
    WriteFile(Dir / "site/css/style.css", "body { color: red }");
    // The length is given because the data holds zero bytes: built from the pointer alone, the
    // string would stop after the first 4 of its 8 bytes.
    WriteFile(Dir / "site/img/pixel.bin", std::string("\x89PNG\0\0\x01\xFF", 8));
    WriteFile(Dir / "site/café.html", "accent");
    // The packer copies whatever image it is given; a build without the windows has no real
    // runtime, so a small stand-in with the empty payload trailer takes its place there.
    Runtime = testing::RuntimePath();
    if (!fs::exists(Runtime)) {
      Runtime = Dir / "stand-in-runtime";
      // The trailer is 16 bytes: eight for the payload length, here zero, then the eight-byte
      // mark, whose final zero byte counts. Code below that cuts 16 bytes off a program relies on
      // this size.
      WriteFile(Runtime, "#!/bin/sh\nexit 0\n" + std::string(8, '\0') + std::string("TVNDATA\0", 8));
    }
  }

  // " --runtime PATH" for commands that write a program.
  std::string RT() const { return " --runtime " + Q(Runtime); }

  // The arguments are shell text and are passed on unquoted. Callers must quote paths and values
  // themselves, and in return can add redirections such as < /dev/null.
  RunResult Tool(const std::string& args) const {
    return Shell(Q(testing::PackerPath()) + " " + args);
  }
  // Packs the fixture site; fails the test when the packer does.
  fs::path Pack(const std::string& extra, const std::string& name = "pub") const {
    const fs::path out = Dir / name;
    // The packer refuses --runtime given twice, so the fixture's runtime is added only when the
    // caller names none.
    const std::string runtime = extra.find("--runtime") == std::string::npos ? RT() : "";
    const RunResult r = Tool("pack " + Q(Dir / "site") + " -o " + Q(out) + runtime + " " + extra);
    // A fatal assertion cannot be used in a function that returns a value. After a failure the
    // test goes on with the path of a program that may not exist, so the first reported error is
    // the one to read.
    EXPECT_EQ(0, r.ExitCode) << r.Err;
    return out;
  }
  // Looking up a key that was not printed yields an empty string, so a comparison with "" cannot
  // tell an absent setting from an empty one.
  std::map<std::string, std::string> Settings(const fs::path& pub) const {
    const RunResult r = Tool("settings " + Q(pub));
    EXPECT_EQ(0, r.ExitCode) << r.Err;
    std::map<std::string, std::string> out;
    std::istringstream lines(r.Out);
    for (std::string line; std::getline(lines, line);) {
      // The line is split at the first equals sign, so a value may hold more of them: A=x=y gives
      // key A and value x=y.
      const std::size_t eq = line.find('=');
      out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
  }

  TempDir Dir;
  fs::path Runtime;
};

// Names and values that hold control characters (a terminal's escape sequences, line breaks) or
// bytes that are not UTF-8 print escaped, one line each.
TEST_F(PackCli, ListAndSettingsEscapeWhatATerminalWouldInterpret) {
  WriteFile(Dir / "site/red\x1b[31m\nnext\\.txt", "x");
  const fs::path pub = Pack("--set " + ShellQuote("AppTitle=x\x1b]0;owned\x07\t\xC2\x9B"
                                                  "2J caf\xC3\xA9"));
  const std::string list = Tool("list " + Q(pub)).Out;
  EXPECT_NE(std::string::npos, list.find("\tsite/red\\x1B[31m\\nnext\\\\.txt\n")) << list;
  EXPECT_EQ(7, std::count(list.begin(), list.end(), '\n')) << list;
  EXPECT_EQ("x\\x1B]0;owned\\x07\\t\\u009B2J caf\xC3\xA9", Settings(pub)["AppTitle"]);
}

// What the packer says about a site or an archive (links that check finds, warnings, the names
// of skipped and left-out files) is escaped the same way, on standard output and error alike;
// so are the bidirectional overrides and line separators that make a name show another name.
TEST_F(PackCli, EverythingPrintedFromASiteIsEscaped) {
  const std::string override = "\xE2\x80\xAE";  // U+202E, shows what follows right to left
  // The link target does not exist, so check has to report it and thereby print the control
  // character from the page.
  WriteFile(Dir / "site/index.html", "<a href=\"gone\x1b[2J.html\">x</a>");
  // Shown right to left after the override, gpj.exe reads as exe.jpg, so the program would pass
  // for a picture named photoexe.jpg.
  WriteFile(Dir / ("site/photo" + override + "gpj.exe"), "x");
  WriteFile(Dir / "site/.hidden\x1b[1m", "x");
  // A link to a device is no regular file, which forces the warning about a skipped name.
  fs::create_symlink("/dev/null", Dir / "site/dev\x1b[5m");
  const RunResult packed = Tool("pack " + Q(Dir / "site") + " -o " + Q(Dir / "pub") + RT() +
                                " --index site/index.html --set " + ShellQuote("NoSuchKey\x1b[7m=1"));
  ASSERT_EQ(0, packed.ExitCode) << packed.Err;
  const RunResult check = Tool("check " + Q(Dir / "site"));
  const RunResult json = Tool("check --json " + Q(Dir / "site"));
  const std::string list = Tool("list " + Q(Dir / "pub")).Out;
  for (const std::string& out : {packed.Out, packed.Err, check.Out, check.Err, json.Out, list}) {
    // Escape and bell are searched for, but not line breaks, since the output has line breaks of
    // its own.
    EXPECT_EQ(std::string::npos, out.find_first_of("\x1b\x07")) << out;
    EXPECT_EQ(std::string::npos, out.find(override)) << out;
  }
  EXPECT_NE(std::string::npos, packed.Err.find("NoSuchKey\\x1B[7m")) << packed.Err;
  // Only the end of the name is written escaped here; the folder part has to appear exactly as the
  // path is.
  EXPECT_NE(std::string::npos, packed.Err.find("skipping " + (Dir / "site/dev").string() + "\\x1B[5m: not a regular file"))
      << packed.Err;
  EXPECT_NE(std::string::npos, packed.Out.find(".hidden\\x1B[1m")) << packed.Out;
  EXPECT_NE(std::string::npos, list.find("\tsite/photo\\u202Egpj.exe\n")) << list;
  EXPECT_NE(std::string::npos, check.Out.find("gone\\x1B[2J.html")) << check.Out;
  EXPECT_NE(std::string::npos, json.Out.find("gone\\u001b[2J.html")) << json.Out;
}

TEST_F(PackCli, PacksTheSiteUnderItsRootFolderWithTheSettingsLast) {
  const fs::path pub = Pack("--index site/index.html");
  const RunResult list = Tool("list " + Q(pub));
  ASSERT_EQ(0, list.ExitCode) << list.Err;
  EXPECT_EQ(
      "0\tsite/café.html\n1\tsite/css/style.css\n2\tsite/img/pixel.bin\n3\tsite/index.html\n"
      "4\ttv-search-index\n5\ttv-config\n",
      list.Out);

  EXPECT_EQ(std::string("\x89PNG\0\0\x01\xFF", 8), Tool("cat " + Q(pub) + " site/img/pixel.bin").Out);
  EXPECT_EQ("accent", Tool("cat " + Q(pub) + " SITE/Café.html").Out);  // ASCII letters fold

  const std::string config = Tool("cat " + Q(pub) + " tv-config").Out;
  ASSERT_TRUE(config.starts_with("\xFF\xFE")) << config;
  EXPECT_EQ("[Tolvane]\r\nRootDirName=site\r\nIndexPage=site/index.html\r\n",
            WithoutNewIdentity(utf::FromUtf16Bytes(config.substr(2), false)));

  struct stat st {};
  ASSERT_EQ(0, ::stat(pub.c_str(), &st));
  EXPECT_EQ(0755u, st.st_mode & 0777);

  // The payload is the archive as the authoring tool writes it; Info-ZIP reads it too.
  const RunResult test = Shell("unzip -t -P " + ShellQuote(build::kArchivePassword) + " " + Q(pub));
  EXPECT_NE(std::string::npos, test.Out.find("No errors detected")) << test.Out << test.Err;
}

TEST_F(PackCli, SiteEdgeCases) {
  // A file without content must still become an entry, and reading it back must succeed with no
  // output.
  WriteFile(Dir / "site/empty/zero.txt", "");
  WriteFile(Dir / "site/my page.html", "spaced");
  fs::create_directory_symlink("..", Dir / "site/up");                   // would never end if followed
  fs::create_symlink(Dir / "site/index.html", Dir / "site/alias.html");  // a file: packed
  const fs::path out = Dir / "pub";
  // The command is run directly and not through Pack, because the warning on standard error is
  // part of what is checked.
  const RunResult r = Tool("pack " + Q(Dir / "site") + " -o " + Q(out) + RT() +
                           " --index " + ShellQuote("site/my%20page.html?x=1#top"));
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  // The link to the parent folder is reported and left out, while the link to a file below is
  // packed with the content of its target.
  EXPECT_NE(std::string::npos, r.Err.find("site/up: a link to a folder")) << r.Err;
  const std::string list = Tool("list " + Q(out)).Out;
  EXPECT_NE(std::string::npos, list.find("\tsite/alias.html\n")) << list;
  EXPECT_NE(std::string::npos, list.find("\tsite/empty/zero.txt\n")) << list;
  EXPECT_EQ(std::string::npos, list.find("site/up")) << list;
  const RunResult empty = Tool("cat " + Q(out) + " site/empty/zero.txt");
  EXPECT_EQ(0, empty.ExitCode) << empty.Err;
  EXPECT_EQ("", empty.Out);
  EXPECT_EQ("<h1>Index</h1>", Tool("cat " + Q(out) + " site/alias.html").Out);
  // To find the file, the packer has to decode %20 to a blank and disregard ?x=1#top. The setting
  // itself keeps the address as it was typed.
  EXPECT_EQ("site/my%20page.html?x=1#top", Settings(out)["IndexPage"]);
}

TEST_F(PackCli, SettingsComeFromTheConfigInAnyEncodingWithIndexAndSetOnTop) {
  const std::string text =
      "; made by hand\r\n[tolvane]\r\n AppTitle = Mon “titre” é \r\nAppWindowWidth=640\r\n"
      "UseTrayIcon=1\r\nIndexPage=site/css/style.css\r\n[Other]\r\nAppTitle=ignored\r\n";
  std::string utf16be = utf::ToUtf16LeBytes(text);
  for (std::size_t i = 0; i + 1 < utf16be.size(); i += 2) std::swap(utf16be[i], utf16be[i + 1]);
  const std::vector<std::pair<std::string, std::string>> encodings = {
      {"utf-8", text},
      {"utf-8 with mark", "\xEF\xBB\xBF" + text},
      {"utf-16 le with mark", "\xFF\xFE" + utf::ToUtf16LeBytes(text)},
      {"utf-16 le without mark", utf::ToUtf16LeBytes(text)},
      {"utf-16 be with mark", "\xFE\xFF" + utf16be},
      {"utf-16 be without mark", utf16be},
  };
  for (const auto& [encoding, bytes] : encodings) {
    WriteFile(Dir / "tolvane.ini", bytes);
    const fs::path pub = Pack("--config " + Q(Dir / "tolvane.ini") +
                              " --index site/index.html --set AppWindowHeight=0x200"
                              " --set useTrayIcon=0 --set AppTheme=Amethyst\\ Kamri");
    auto s = Settings(pub);
    EXPECT_EQ("Mon “titre” é", s["AppTitle"]) << encoding;
    EXPECT_EQ("640", s["AppWindowWidth"]) << encoding;
    EXPECT_EQ("512", s["AppWindowHeight"]) << encoding;
    EXPECT_EQ("0", s["UseTrayIcon"]) << encoding;  // --set replaced the line, any case
    EXPECT_EQ("site/index.html", s["IndexPage"]) << encoding;
    EXPECT_EQ("site", s["RootDirName"]) << encoding;
    EXPECT_EQ("Amethyst Kamri", s["AppTheme"]) << encoding;
    EXPECT_EQ("1", s["HideJsErrors"]) << encoding;
    EXPECT_EQ(kSettingRules.size(), s.size()) << encoding;
  }
}

TEST_F(PackCli, ConfigInTheAnsiCodePageIsConvertedToo) {
  WriteFile(Dir / "ansi.ini", "[Tolvane]\nAppTitle=Caf\xE9 \x80\n");
  // E9 followed by a blank is not valid UTF-8, so the text is taken as Windows-1252, where E9 is é
  // and 80 is the euro sign.
  EXPECT_EQ("Café €", Settings(Pack("--config " + Q(Dir / "ansi.ini")))["AppTitle"]);
}

TEST_F(PackCli, SetWorksOnTheSectionTheRuntimeReads) {
  struct Case {
    std::string Config;
    std::string Set;
    std::string Want;  // the text written to tv-config
  };
  // With no start page named, the site's index.html becomes IndexPage, last in the section.
  const std::string ix = "IndexPage=site/index.html\r\n";
  const std::vector<Case> cases = {
      {"", "A=1", "[Tolvane]\r\nRootDirName=site\r\nA=1\r\n" + ix},
      {"[Tolvane]\nA=0\nA=2\n\n[X]\nA=x\n", "a=1",
       "[Tolvane]\r\nA=0\r\na=1\r\nRootDirName=site\r\n" + ix + "\r\n[X]\r\nA=x\r\n"},
      {"[Tolvane]\nB=1\n[TOLVANE]\nC=1\n", "B=2",
       "[Tolvane]\r\nB=1\r\n[TOLVANE]\r\nC=1\r\nRootDirName=site\r\nB=2\r\n" + ix},
      {"[Other]\nA=0\n", "A=1", "[Other]\r\nA=0\r\n[Tolvane]\r\nRootDirName=site\r\nA=1\r\n" + ix},
      {"[Tolvane]\nRootDirName=pages\n;A=0\n", "A=", "[Tolvane]\r\nRootDirName=pages\r\n;A=0\r\nA=\r\n" + ix},
      {"[Tolvane]\n", "My Key=v w", "[Tolvane]\r\nRootDirName=site\r\nMy Key=v w\r\n" + ix},
      {"[Tolvane]\nA=1\n", "A=x=y", "[Tolvane]\r\nA=x=y\r\nRootDirName=site\r\n" + ix},
  };
  for (const Case& c : cases) {
    WriteFile(Dir / "c.ini", c.Config);
    const fs::path pub = Pack("--config " + Q(Dir / "c.ini") + " --set " + ShellQuote(c.Set));
    const std::string bytes = Tool("cat " + Q(pub) + " tv-config").Out;
    EXPECT_EQ(c.Want, WithoutNewIdentity(utf::FromUtf16Bytes(bytes.substr(2), false))) << c.Config << " + " << c.Set;
  }
}

TEST_F(PackCli, RootFolderDefaultsToTheSiteFolderName) {
  WriteFile(Dir / "My Site/a.htm", "a");
  RunResult r = Tool("pack " + Q(Dir / "My Site/") + " -o " + Q(Dir / "p1") + RT());
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  EXPECT_EQ("0\tMy Site/a.htm\n1\ttv-search-index\n2\ttv-config\n", Tool("list " + Q(Dir / "p1")).Out);
  EXPECT_NE(std::string::npos, r.Err.find("no IndexPage")) << r.Err;  // a warning only
  // A blank cannot stand in a URL's host: authors are told how to write absolute links.
  EXPECT_NE(std::string::npos,
            r.Err.find("warning: the root folder \"My Site\" cannot stand as it is in a URL: absolute links must "
                       "write it as \"tvp://My%20Site/...\""))
      << r.Err;

  r = Shell("cd " + Q(Dir / "My Site") + " && " + Q(testing::PackerPath()) + " pack . -o ../p2" + RT());
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  EXPECT_EQ("0\tMy Site/a.htm\n1\ttv-search-index\n2\ttv-config\n", Tool("list " + Q(Dir / "p2")).Out);

  r = Tool("pack " + Q(Dir / "site") + " -o " + Q(Dir / "p4") + RT() + " --root caf\xC3\xA9 --index caf\xC3\xA9/index.html");
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  EXPECT_EQ(std::string::npos, r.Err.find("cannot stand")) << r.Err;  // the engine escapes letters itself
  const fs::path pub = Pack("--root www --index www/index.html");
  EXPECT_EQ("www", Settings(pub)["RootDirName"]);

  // A root folder named in the settings is kept, with a warning when the files are elsewhere.
  WriteFile(Dir / "c.ini", "[Tolvane]\nRootDirName=pages\n");
  r = Tool("pack " + Q(Dir / "site") + " -o " + Q(Dir / "p3") + RT() + " --config " + Q(Dir / "c.ini"));
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  EXPECT_EQ("pages", Settings(Dir / "p3")["RootDirName"]);
  EXPECT_NE(std::string::npos, r.Err.find("warning: the settings name the root folder \"pages\" but the site files are under \"site\""))
      << r.Err;
  EXPECT_EQ("<h1>Index</h1>", Tool("cat " + Q(pub) + " www/index.html").Out);
}

TEST_F(PackCli, RepackingReplacesThePayloadAndSkipsItsOwnOutput) {
  // The runtime as built: its image and an empty payload trailer.
  const std::string runtime = ReadFile(Runtime);
  // What remains after dropping the 16-byte trailer is the part that each program packed from this
  // runtime must begin with.
  const std::string image = runtime.substr(0, runtime.size() - 16);
  // Reads the payload length from the first eight bytes of the trailer, lowest byte first, by
  // going from byte 7 down to byte 0. Bytes 05 01 and six zeros give 0x105 = 261. The cast to an
  // unsigned byte keeps values from 80 up from being extended as negative numbers.
  const auto payloadLength = [&](const std::string& program) {
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i) length = length << 8 | std::uint8_t(program[program.size() - 16 + i]);
    return length;
  };
  // This writes to the name pub, which the third pack below uses both as its runtime and as its
  // output.
  const fs::path first = Pack("");
  // A packed program used as the runtime: its payload is replaced, not stacked.
  const fs::path second = Pack("--runtime " + Q(first) + " --root other", "second");
  // Packing onto itself works too (written through a temporary file).
  const fs::path self = Pack("--runtime " + Q(first) + " --root third", "pub");
  for (const fs::path& pub : {second, self}) {
    const std::string program = ReadFile(pub);
    EXPECT_TRUE(program.starts_with(image)) << pub;
    // Beyond image and trailer nothing but the payload may be left. With an image of 100 bytes and
    // a payload of 50 the program is 166 bytes; a payload kept from the earlier program would make
    // it longer than its own length field accounts for.
    EXPECT_EQ(program.size() - image.size() - 16, payloadLength(program)) << pub;
  }
  EXPECT_EQ("other", Settings(second)["RootDirName"]);
  EXPECT_EQ("third", Settings(self)["RootDirName"]);

  // An output inside the site folder is not packed into the next publication.
  const fs::path inside = Dir / "site/pub.bin";
  ASSERT_EQ(0, Tool("pack " + Q(Dir / "site") + " -o " + Q(inside) + RT()).ExitCode);
  // The first run finds no earlier output in the site, so it takes this second one to show that
  // pub.bin is skipped.
  const RunResult again = Tool("pack " + Q(Dir / "site") + " -o " + Q(inside) + RT());
  ASSERT_EQ(0, again.ExitCode) << again.Err;
  EXPECT_EQ(std::string::npos, Tool("list " + Q(inside)).Out.find("pub.bin"));
}

TEST_F(PackCli, TheAccessPasswordIsStoredOnlyAsAnArgon2idHash) {
  // Every line of the key goes, also the ones the runtime would not read.
  WriteFile(Dir / "c.ini", "[Tolvane]\nAppPassword=old one\n[Tolvane]\nAppPassword=Sesame7\nAppPassword = Open Sesame \n");
  // The settings hold the key three times across a repeated section. The last line is the one in
  // force, and the blanks around its value are not part of the password, as the check with the
  // other program confirms.
  const fs::path pub = Pack("--config " + Q(Dir / "c.ini"));
  const std::string config = utf::FromUtf16Bytes(Tool("cat " + Q(pub) + " tv-config").Out.substr(2), false);
  for (const char* secret : {"old one", "Sesame7", "Open Sesame"})
    EXPECT_EQ(std::string::npos, config.find(secret)) << config;
  // The search text fixes the algorithm and its cost settings, so a change of these in the packer
  // has to be repeated here.
  const std::size_t at = config.find("AppPassword=$argon2id$v=19$m=65536,t=6,p=1$");
  ASSERT_NE(std::string::npos, at) << config;
  // The first and the last occurrence are at the same place, so exactly one line for this key is
  // left.
  EXPECT_EQ(at, config.rfind("AppPassword"));
  // The key and its equals sign take 12 characters. With the line starting at 40 and ending at
  // 150, the hash is the 98 characters from position 52.
  const std::string hash = config.substr(at + 12, config.find("\r\n", at) - at - 12);
  // Another Argon2 implementation (PyNaCl over libsodium's reference code) accepts it.
  const auto verify = [&](const std::string& password) {
    // PyNaCl raises an exception for a password that does not match, and Python then ends with a
    // nonzero exit code. Hash and password travel as arguments, so their characters need no
    // escaping inside the script.
    return Shell("/usr/bin/python3 -c 'import sys, nacl.pwhash; nacl.pwhash.verify(sys.argv[1].encode(), sys.argv[2].encode())' " +
                 ShellQuote(hash) + " " + ShellQuote(password))
        .ExitCode;
  };
  EXPECT_EQ(0, verify("Open Sesame"));
  // A missing Python or PyNaCl would also give a nonzero code; the successful check just before
  // rules that out.
  EXPECT_NE(0, verify("open sesame"));

  // settings says that a password is set, never the value or the hash.
  EXPECT_EQ("(set, Argon2id hash)", Settings(pub)["AppPassword"]);
  // A value that already is a hash is kept as it is.
  const fs::path again = Pack("--set " + ShellQuote("AppPassword=" + hash), "again");
  // The entry is UTF-16, so the hash is converted and searched for as raw bytes.
  EXPECT_NE(std::string::npos, Tool("cat " + Q(again) + " tv-config").Out.find(utf::ToUtf16LeBytes(hash)));
  EXPECT_EQ("", Settings(Pack("", "none"))["AppPassword"]);
}

TEST_F(PackCli, PackKeepsTheIdentityOrMakesOneAndSaysHowToKeepIt) {
  RunResult r = Tool("pack " + Q(Dir / "site") + " -o " + Q(Dir / "first") + RT());
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  const std::string made = Settings(Dir / "first")["AppIdentity"];
  EXPECT_EQ(36u, made.size()) << made;
  EXPECT_NE(std::string::npos, r.Out.find("note: new identity AppIdentity=" + made + "; add this line")) << r.Out;
  EXPECT_NE(made, Settings(Pack("", "second"))["AppIdentity"]);  // each site without one gets its own
  // An identity in the settings is kept, also in the clear settings of a protected publication,
  // and pack says nothing about it.
  r = Tool("pack " + Q(Dir / "site") + " -o " + Q(Dir / "kept") + RT() +
           " --set AppIdentity=my-book --set AppPassword=pw --protect");
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  EXPECT_EQ(std::string::npos, r.Out.find("identity")) << r.Out;
  EXPECT_EQ("my-book", Settings(Dir / "kept")["AppIdentity"]);
}

TEST_F(PackCli, ProtectedPublicationsOpenOnlyWithThePassword) {
  WriteFile(Dir / "site/index.html", "<h1>Index</h1><!--template:part.html-->");
  WriteFile(Dir / "site/part.html", "<p>part</p>");
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) text += "line " + std::to_string(i) + "\n";
  WriteFile(Dir / "site/long.txt", text);
  const fs::path pub = Pack(
      "--index site/index.html --set AppTitle=Locked --set AppWindowWidth=900 "
      "--set ExecuteFileExts=runnable --set 'AppPassword=Open Sesame' --protect");
  const std::string pw = ShellQuote("--password=Open Sesame");
  // Before the password: the title and window, that a password is set, nothing else.
  auto s = Settings(pub);
  EXPECT_EQ("Locked", s["AppTitle"]);
  EXPECT_EQ("900", s["AppWindowWidth"]);
  EXPECT_EQ("(set, protects the content)", s["AppPassword"]);
  EXPECT_EQ("", s["IndexPage"]);
  EXPECT_EQ("exe", s["ExecuteFileExts"]);
  // With the archive password alone (as anyone holding a runtime has it), no page is readable.
  const RunResult unzipped = Shell("unzip -p -P " + ShellQuote(build::kArchivePassword) + " " + Q(pub));
  // Each is long enough that the sealed bytes cannot hold it by chance (a three-letter one is in
  // about one archive in 500).
  for (const char* secret : {"part", "line 100", "Open Sesame", "IndexPage", "runnable"})
    EXPECT_EQ(std::string::npos, unzipped.Out.find(secret)) << secret;

  const struct {
    std::string Args;
    int Exit;
    std::string Out, Err;
  } cases[] = {
      {"cat " + Q(pub) + " site/long.txt " + pw, 0, text, ""},
      {"get " + Q(pub) + " tvp://site/index.html " + pw, 0, "<h1>Index</h1><p>part</p>", ""},
      {"cat " + Q(pub) + " site/part.html --password 'open sesame'", 1, "", "wrong password"},
      {"cat " + Q(pub) + " site/part.html < /dev/null", 1, "", "is protected: give its password with --password"},
      {"get " + Q(pub) + " tvp://site/index.html < /dev/null", 1, "", "is protected"},
  };
  for (const auto& c : cases) {
    const RunResult r = Tool(c.Args);
    EXPECT_EQ(c.Exit, r.ExitCode) << c.Args << r.Err;
    EXPECT_EQ(c.Out, r.Out) << c.Args;
    EXPECT_NE(std::string::npos, r.Err.find(c.Err)) << c.Args << ": " << r.Err;
  }

  // --protect needs the password itself, and a key check is no password.
  const struct { std::string Extra, Err; } refused[] = {
      {" --protect", "--protect needs the password"},
      {" --protect --set " + ShellQuote("AppPassword=" + TAccessPassword::Hash("x", {1024, 1})), "not a hash of it"},
      {" --set " + ShellQuote("AppPassword=" + TAccessPassword::NewKey("x", {1024, 1}).Setting), "holds the key check"},
  };
  for (const auto& c : refused) {
    const RunResult r = Tool("pack " + Q(Dir / "site") + " -o " + Q(Dir / "bad") + RT() + c.Extra);
    EXPECT_EQ(1, r.ExitCode) << c.Extra;
    EXPECT_NE(std::string::npos, r.Err.find(c.Err)) << r.Err;
  }
}

TEST_F(PackCli, TheProtectedFormatIsReadAndWrittenByAnIndependentProgram) {
  // tests/tools/sealed_format.py: written from the README's description, PyNaCl and zipfile.
  const std::string script = Q(testing::SourceDir() / "tests/tools/sealed_format.py");
  WriteFile(Dir / "site/index.html", "<h1>Index</h1><!--template:part.html-->");
  WriteFile(Dir / "site/part.html", "<p>part</p>");
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += "line " + std::to_string(i) + "\n";
  WriteFile(Dir / "site/long.txt", text);
  // The long run of one letter compresses well, and the different ending shows whether the last
  // bytes survived.
  WriteFile(Dir / "site/video.bin", std::string(200000, 'v') + "end");
  WriteFile(Dir / "site/empty.txt", "");
  // Longer than a packing piece: text is compressed in pieces and sealed once whole, noise is
  // sealed piece by piece.
  std::string longText;
  while (longText.size() < (9u << 19)) longText += text;
  // The loop stops at the first multiple of the text that reaches 9 * 524288 = 4718592 bytes,
  // which takes 16 copies of slightly more than 300000 bytes.
  WriteFile(Dir / "site/long-text.txt", longText);
  // Random data differs from run to run, so the comparison below is made with the file itself and
  // not with a fixed value.
  ASSERT_EQ(0, Shell("head -c 4500000 /dev/urandom > " + Q(Dir / "site/noise.bin")).ExitCode);

  // The packer's output, read by the other program.
  const fs::path pub = Pack("--index site/index.html --set 'AppPassword=Grüße' --protect");
  const RunResult read = Shell("/usr/bin/python3 " + script + " read " + Q(pub) + " 'Grüße' " +
                               ShellQuote(build::kArchivePassword) + " " + Q(Dir / "read"));
  ASSERT_EQ(0, read.ExitCode) << read.Err;
  // A recursive diff also reports files that exist on one side only, so a lost or an invented
  // entry fails as surely as a changed one.
  const RunResult same = Shell("diff -r " + Q(Dir / "site") + " " + Q(Dir / "read/site"));
  EXPECT_EQ(0, same.ExitCode) << same.Out;
  // The password differs only in the case of its first letter. The message is compared whole, so
  // the script must refuse with this one line and not with a Python traceback.
  EXPECT_EQ("wrong password\n", Shell("/usr/bin/python3 " + script + " read " + Q(pub) + " grüße " +
                                      ShellQuote(build::kArchivePassword) + " " + Q(Dir / "read"))
                                    .Err);

  // The other program's archive (16 KiB chunks, no ZIP encryption at all), read by the packer.
  ASSERT_EQ(0, Shell("/usr/bin/python3 " + script + " write " + Q(Dir / "site") + " site 'Grüße' " + Q(Dir / "py.zip")).ExitCode);
  // embed is given no password: it stores the protected archive as it is, and the password is
  // needed only for reading.
  ASSERT_EQ(0, Tool("embed " + Q(Dir / "py.zip") + " -o " + Q(Dir / "pypub") + RT()).ExitCode);
  const std::string pw = " --password 'Grüße'";
  EXPECT_EQ(text, Tool("cat " + Q(Dir / "pypub") + " site/long.txt" + pw).Out);
  EXPECT_EQ(ReadFile(Dir / "site/video.bin"), Tool("cat " + Q(Dir / "pypub") + " site/video.bin" + pw).Out);
  EXPECT_EQ("<h1>Index</h1><p>part</p>", Tool("get " + Q(Dir / "pypub") + " tvp://site/index.html" + pw).Out);
  EXPECT_EQ("(set, protects the content)", Settings(Dir / "pypub")["AppPassword"]);
}

TEST_F(PackCli, EmbedsArchivesOfIndependentToolsUnchanged) {
  const std::string pw = ShellQuote(build::kArchivePassword);
  WriteFile(Dir / "z/site/index.html", "zipped");
  WriteFile(Dir / "z/tv-config", "\xEF\xBB\xBF[Tolvane]\nAppTitle=From zip\nIndexPage=site/index.html\nAppPassword=clear\n");
  // Each command changes into z first, so the entries start at site and tv-config. The third has
  // 7-Zip write to standard output instead of a file, and x.zip is then just a name it is given.
  const std::vector<std::pair<std::string, std::string>> producers = {
      {"Info-ZIP", "cd " + Q(Dir / "z") + " && zip -q -P " + pw + " -r ../a.zip site tv-config"},
      {"7-Zip", "cd " + Q(Dir / "z") + " && 7z a -tzip -p" + pw +
                    " -mem=ZipCrypto ../a.zip site tv-config >/dev/null"},
      {"7-Zip to stdout", "cd " + Q(Dir / "z") + " && 7z a -tzip -p" + pw +
                              " -mem=ZipCrypto -so x.zip site tv-config > ../a.zip"},
  };
  for (const auto& [producer, command] : producers) {
    // Both zip and 7z add to an archive that already exists, so without this the result could
    // still hold entries made by the previous tool.
    fs::remove(Dir / "a.zip");
    const RunResult made = Shell(command);
    ASSERT_EQ(0, made.ExitCode) << producer << made.Err;
    const RunResult r = Tool("embed " + Q(Dir / "a.zip") + " -o " + Q(Dir / "pub") + RT());
    ASSERT_EQ(0, r.ExitCode) << producer << r.Err;
    const std::string archive = ReadFile(Dir / "a.zip");
    const std::string pub = ReadFile(Dir / "pub");
    // The archive lies directly before the trailer. In a program of 1000 bytes with an archive of
    // 300 it starts at 1000 - 16 - 300 = 684.
    EXPECT_EQ(archive, pub.substr(pub.size() - 16 - archive.size(), archive.size())) << producer;
    EXPECT_EQ("zipped", Tool("cat " + Q(Dir / "pub") + " site/index.html").Out) << producer;
    auto s = Settings(Dir / "pub");
    EXPECT_EQ("From zip", s["AppTitle"]) << producer;
    EXPECT_EQ("", s["RootDirName"]) << producer;  // embed adds nothing
    // The settings entry is copied with the rest, so its password stays readable in the
    // publication. The command says so without showing the value.
    EXPECT_EQ("(set, stored in the clear: pack again to hash it)", s["AppPassword"]) << producer;
    // The bare archive can be inspected as well.
    EXPECT_EQ("From zip", Settings(Dir / "a.zip")["AppTitle"]) << producer;
  }
}

TEST_F(PackCli, CatReportsAbsentAndFailingEntries) {
  const std::string pw = ShellQuote(build::kArchivePassword);
  WriteFile(Dir / "z/empty.txt", "");
  WriteFile(Dir / "z/other.txt", "other password");
  ASSERT_EQ(0, Shell("cd " + Q(Dir / "z") + " && zip -q -P " + pw + " ../a.zip empty.txt && zip -q -P nope ../a.zip other.txt").ExitCode);
  ASSERT_EQ(0, Tool("embed " + Q(Dir / "a.zip") + " -o " + Q(Dir / "pub") + RT()).ExitCode);

  RunResult r = Tool("cat " + Q(Dir / "pub") + " missing.txt");
  EXPECT_EQ(1, r.ExitCode);
  EXPECT_EQ("", r.Out);
  EXPECT_EQ("tolvane-pack: no entry \"missing.txt\" in " + (Dir / "pub").string() + "\n", r.Err);

  r = Tool("cat " + Q(Dir / "pub") + " EMPTY.TXT");
  EXPECT_EQ(0, r.ExitCode) << r.Err;
  EXPECT_EQ("", r.Out);

  r = Tool("cat " + Q(Dir / "pub") + " other.txt");
  EXPECT_EQ(1, r.ExitCode);
  // The traditional encryption checks a password on one byte of its random header, so one wrong
  // password in 256 passes (zip draws a new header each time): the entry's CRC-32 then refuses
  // what came out.
  if (r.Err.find("CRC-32 mismatch") == std::string::npos) {
    EXPECT_EQ("", r.Out);  // a wrong password yields nothing
    EXPECT_NE(std::string::npos, r.Err.find("wrong password")) << r.Err;
  }

  // No tv-config: every setting takes its default.
  auto s = Settings(Dir / "pub");
  EXPECT_EQ("800", s["AppWindowWidth"]);
  EXPECT_EQ("Windows", s["AppTheme"]);
}

TEST_F(PackCli, CatAndGetStreamWithinTheDeclaredSizeLimit) {
  std::string text;
  // 3 << 20 is 3145728. The loop ends with the line that crosses this mark, so the text is
  // slightly larger than the limit of 3M tried below and well under 4M.
  for (int line = 0; text.size() < (3u << 20); ++line) text += "line " + std::to_string(line) + " of a long text\n";
  WriteFile(Dir / "z/site/big.txt", text);
  const std::string pw = ShellQuote(build::kArchivePassword);
  ASSERT_EQ(0, Shell("cd " + Q(Dir / "z") + " && zip -q -P " + pw + " ../a.zip site/big.txt").ExitCode);
  ASSERT_EQ(0, Tool("embed " + Q(Dir / "a.zip") + " -o " + Q(Dir / "pub") + RT()).ExitCode);
  const std::string declared = std::to_string(text.size());

  for (const std::string& command : {"cat " + Q(Dir / "pub") + " site/big.txt", "get " + Q(Dir / "pub") + " tvp://site/big.txt"}) {
    // 3M is 3 * 1048576 = 3145728 bytes. The empty output shows that the declared size is compared
    // before anything is written.
    RunResult r = Tool(command + " --max-size 3M");
    EXPECT_EQ(1, r.ExitCode) << command;
    EXPECT_EQ("", r.Out) << command;
    EXPECT_EQ("tolvane-pack: site/big.txt declares " + declared +
                  " bytes (3 MB), more than the limit of 3145728 bytes; "
                  "raise it with --max-size SIZE (e.g. --max-size 8G)\n",
              r.Err)
        << command;
    // The unit may be in either case and may be written out, and the value may follow an equals
    // sign. With no option the default limit has to admit the file as well.
    for (const char* limit : {" --max-size 4m", " --max-size=4MiB", ""}) {
      r = Tool(command + limit);
      EXPECT_EQ(0, r.ExitCode) << command << limit << ": " << r.Err;
      // The strings are compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of
      // text on failure.
      EXPECT_TRUE(r.Out == text) << command << limit;
    }
    r = Tool(command + " --max-size 4X");
    EXPECT_EQ(1, r.ExitCode);
    EXPECT_NE(std::string::npos, r.Err.find("--max-size needs a size such as 500M or 4G, not \"4X\"")) << r.Err;
  }

  // A truncated entry: cat writes what was decoded before the end of the data, then fails.
  std::string zip = ReadFile(Dir / "a.zip");
  // These four bytes start an entry's record in the ZIP central directory. The search runs from
  // the end, where the directory lies, so the same bytes occurring by chance in the compressed
  // data are not taken for it.
  const std::size_t central = zip.rfind(std::string("PK\x01\x02", 4));
  ASSERT_NE(std::string::npos, central);
  std::uint32_t compressed = 0;
  // The compressed size is the four-byte number at offset 20 of the record, lowest byte first.
  // Bytes 40 42 0F 00 are 1000000; halved, 500000 is written back below as 20 A1 07 00.
  for (int i = 3; i >= 0; --i) compressed = (compressed << 8) | static_cast<std::uint8_t>(zip[central + 20 + i]);
  compressed /= 2;
  // Only the size in the central directory changes; the data and the entry's local header stay as
  // they were. The packer must go by the directory and so meet the end of the data halfway.
  for (int i = 0; i < 4; ++i) zip[central + 20 + i] = static_cast<char>(compressed >> (8 * i));
  WriteFile(Dir / "cut.zip", zip);
  // The damaged archive is read as a bare ZIP file, with no program in front of it.
  const RunResult cut = Tool("cat " + Q(Dir / "cut.zip") + " site/big.txt");
  EXPECT_EQ(1, cut.ExitCode);
  EXPECT_EQ("tolvane-pack: site/big.txt: damaged or truncated data\n", cut.Err);
  EXPECT_GT(cut.Out.size(), 0u);
  EXPECT_LT(cut.Out.size(), text.size());
  // The output must be a true beginning of the text: not empty, shorter than the whole, and equal
  // to it as far as it goes.
  EXPECT_TRUE(text.compare(0, cut.Out.size(), cut.Out) == 0);
  // get serves it as the runtime would, and fails the same way.
  const RunResult got = Tool("get " + Q(Dir / "cut.zip") + " tvp://site/big.txt");
  EXPECT_EQ(1, got.ExitCode);
  // get words the failure differently from cat, but the bytes written before it must be the same.
  EXPECT_EQ("tolvane-pack: File \"site/big.txt\" can't be read. Error message: damaged or truncated data.\n", got.Err);
  EXPECT_EQ(cut.Out, got.Out);
}

TEST_F(PackCli, ErrorsSayWhatIsWrong) {
  WriteFile(Dir / "not-a-zip", "just text");
  WriteFile(Dir / "ok.ini", "[Tolvane]\n");
  const std::string site = Q(Dir / "site");
  const std::string out = " -o " + Q(Dir / "out") + RT();
  struct Case {
    std::string Args;
    std::string Message;  // part of the one line on standard error
  };
  const std::vector<Case> cases = {
      {"", "usage: tolvane-pack COMMAND"},
      {"unpack x", "unknown command \"unpack\""},
      {"pack " + Q(Dir / "missing") + out, "site folder " + (Dir / "missing").string() + " does not exist"},
      {"pack " + Q(Dir / "ok.ini") + out, "is not a folder"},
      {"pack " + site, "name the program to write with -o OUT"},
      {"pack " + site + out + " --frob", "unknown option \"--frob\""},
      {"pack " + site + out + " --root", "option --root needs a value"},
      {"pack " + site + out + " --root a/b", "must be one folder name"},
      {"pack " + site + out + " --index site/nothere.html", "index page \"site/nothere.html\" is not in the site"},
      {"pack " + site + out + " --index nothere.html", "is not in the site"},
      {"pack " + site + out + " --set IndexPage=site/gone.html", "IndexPage \"site/gone.html\" names no file of the site"},
      {"pack " + site + out + " --config " + Q(Dir / "none.ini"), "cannot read " + (Dir / "none.ini").string()},
      {"pack " + site + out + " --config " + site, "it is a folder"},
      {"pack " + site + out + " --set NoEquals", "--set needs KEY=VALUE"},
      {"pack " + site + out + " --set =1", "is not a settings key"},
      {"pack " + site + out + " --set ' A=1'", "\" A\" is not a settings key"},
      {"pack " + site + out + " --set [A=1", "is not a settings key"},
      {"pack " + site + out + " --set " + ShellQuote("A=1\n[X]"), "must be one line"},
      {"pack " + site + " -o x --runtime " + Q(Dir / "no-runtime"), "runtime " + (Dir / "no-runtime").string() + " does not exist"},
      {"pack " + site + " -o " + Q(Dir / "no/such/folder/out") + RT(), "cannot write"},
      {"pack " + site + out + " --runtime " + Q(Dir / "site/index.html"), "option --runtime given twice"},
      {"embed " + Q(Dir / "not-a-zip") + out, "not a ZIP archive"},
      {"embed " + Q(Dir / "missing.zip") + out, "cannot read"},
      {"list " + Q(Dir / "not-a-zip"), "is not a publication"},
      {"list " + Q(Dir / "missing"), "does not exist"},
      {"list " + Q(Runtime), "the runtime without a publication"},
      {"settings", "expected one publication"},
      {"cat " + Q(Dir / "not-a-zip"), "expected a publication and an entry name"},
  };
  for (const Case& c : cases) {
    const RunResult r = Tool(c.Args);
    EXPECT_EQ(1, r.ExitCode) << c.Args;
    EXPECT_TRUE(r.Err.starts_with("tolvane-pack: ") || r.Err.starts_with("usage: ")) << r.Err;
    EXPECT_NE(std::string::npos, r.Err.find(c.Message)) << c.Args << "\n"
                                                        << r.Err;
  }
  EXPECT_FALSE(fs::exists(Dir / "out"));

  // --force embeds bytes that are no archive (for tests of the runtime's start-up errors).
  EXPECT_EQ(0, Tool("embed --force " + Q(Dir / "not-a-zip") + out).ExitCode);
  EXPECT_EQ(0, Tool("--help").ExitCode);
  // Every command's --help prints its own usage, wherever the option stands.
  for (const std::string command : {"init", "pack", "check", "preview", "embed", "styles", "list", "cat", "settings", "get", "desktop"}) {
    const RunResult help = Tool(command + " " + site + " --help");
    EXPECT_EQ(0, help.ExitCode) << command << help.Err;
    EXPECT_TRUE(help.Out.starts_with("usage: tolvane-pack " + command + " ")) << command << ": " << help.Out;
  }
  // A name without the root folder is named with it, as pack names an index page.
  const fs::path pub = Pack("", "named");
  RunResult r = Tool("cat " + Q(pub) + " css/style.css");
  EXPECT_EQ(1, r.ExitCode);
  EXPECT_NE(std::string::npos, r.Err.find("names start with the root folder: \"site/css/style.css\"")) << r.Err;
  r = Tool("cat " + Q(pub) + " nothing.css");
  EXPECT_NE(std::string::npos, r.Err.find("as in \"site/index.html\"")) << r.Err;
}

TEST_F(PackCli, ShowsProgressOnATerminalForLargeSites) {
  for (int i = 0; i < 250; ++i) WriteFile(Dir / "big" / ("f" + std::to_string(i) + ".txt"), "x");
  const std::string command = Q(testing::PackerPath()) + " pack " + Q(Dir / "big") + " -o " + Q(Dir / "pub") + RT();
  const RunResult tty = Shell("script -qec " + ShellQuote(command) + " /dev/null");
  EXPECT_EQ(0, tty.ExitCode) << tty.Out;
  // Bytes with the total, then the line is cleared before the summary.
  EXPECT_NE(std::string::npos, tty.Out.find("tolvane-pack: packing ")) << tty.Out;
  EXPECT_NE(std::string::npos, tty.Out.find(" of 250 bytes (")) << tty.Out;
  EXPECT_NE(std::string::npos, tty.Out.find("\r\033[K" + (Dir / "pub").string() + ": 250 files, 250 bytes, archive ")) << tty.Out;
  const RunResult pipe = Shell(command);
  EXPECT_EQ(std::string::npos, pipe.Err.find("packing")) << pipe.Err;

  // Inside one big file the line moves with its pieces: the first shows after its first 4 MiB.
  fs::create_directories(Dir / "one");
  fs::resize_file((WriteFile(Dir / "one/zeros.bin", ""), Dir / "one/zeros.bin"), 96u << 20);
  const RunResult big = Shell("script -qec " +
                              ShellQuote(Q(testing::PackerPath()) + " pack " + Q(Dir / "one") + " -o " + Q(Dir / "bigpub") + RT()) +
                              " /dev/null");
  EXPECT_EQ(0, big.ExitCode) << big.Out;
  EXPECT_NE(std::string::npos, big.Out.find("packing 4.0 MiB of 96.0 MiB (4%)")) << big.Out;
}

TEST_F(PackCli, SettingsMistakesAreNamedWithAdviceAndStrictWritesNothing) {
  WriteFile(Dir / "c.ini",
            "[Tolvane]\nAppTitel=Book\nAppWindowWidth=wide\nAppBorderStyle=9\nUseTrayIcon=yes\n"
            "AppTheme=Metro Bleu\nAppPassword=hunter2\n");
  // One misspelt key is both in the file and among the options, and AppWindowOrder=1 is a correct
  // setting that must cause no warning.
  const std::string args = "pack " + Q(Dir / "site") + " -o " + Q(Dir / "pub") + RT() + " --config " +
                           Q(Dir / "c.ini") + " --set AppTitel=x --set AppWindowOrder=1";
  RunResult r = Tool(args);
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  for (const char* want : {"warning: unknown key \"AppTitel\" (did you mean AppTitle?)",
                           "warning: AppWindowWidth=wide is not a number: the runtime uses 800",
                           "warning: AppBorderStyle=9 is outside 0-5", "warning: UseTrayIcon=yes is not a number",
                           "(did you mean Metro Blue?)"}) {
    EXPECT_NE(std::string::npos, r.Err.find(want)) << want << "\n"
                                                   << r.Err;
  }
  // The check reads the password line along with the others, but no message may repeat its value.
  EXPECT_EQ(std::string::npos, r.Err.find("hunter2")) << r.Err;
  EXPECT_EQ(std::string::npos, r.Err.find("AppWindowOrder")) << r.Err;

  // The first run succeeded and left a program here. It must go first, or its presence would be
  // mistaken for output of the strict run.
  fs::remove(Dir / "pub");
  r = Tool(args + " --strict");
  EXPECT_EQ(1, r.ExitCode);
  // Under --strict the same finding is called an error where it was a warning before.
  EXPECT_NE(std::string::npos, r.Err.find("tolvane-pack: error: unknown key \"AppTitel\"")) << r.Err;
  EXPECT_NE(std::string::npos, r.Err.find("nothing written (--strict)")) << r.Err;
  EXPECT_FALSE(fs::exists(Dir / "pub"));

  // A settings file without the section the runtime reads.
  WriteFile(Dir / "c.ini", "AppTitle=Book\n");
  r = Tool("pack " + Q(Dir / "site") + " -o " + Q(Dir / "pub") + RT() + " --config " + Q(Dir / "c.ini"));
  EXPECT_EQ(0, r.ExitCode);
  // A line above the first section header belongs to no section, so the title in this file would
  // have no effect. That is a warning, and the exit code stays 0.
  EXPECT_NE(std::string::npos, r.Err.find("lines above the first section header are never read")) << r.Err;
  // Clean settings pack in silence, also under --strict.
  r = Tool("pack " + Q(Dir / "site") + " -o " + Q(Dir / "pub") + RT() + " --strict --set AppTheme=metro\\ blue");
  // The style name is given in lower case and is still accepted without a warning.
  EXPECT_EQ(0, r.ExitCode) << r.Err;
  EXPECT_EQ("", r.Err);
}

// A site large enough for the check for earlier publications to run on several threads: each
// one is found wherever it lies, and every other file is packed.
TEST_F(PackCli, EarlierPublicationsAmongManyFilesAreLeftOut) {
  for (int i = 0; i < 900; ++i) WriteFile(Dir / "many" / ("p" + std::to_string(1000 + i) + ".html"), "page");
  for (const char* name : {"a-build", "m/old-build", "z-build"}) {
    fs::create_directories((Dir / "many" / name).parent_path());
    fs::copy_file(Runtime, Dir / "many" / name);
  }
  const RunResult r = Tool("pack " + Q(Dir / "many") + " -o " + Q(Dir / "pub") + RT() + " --index p1000.html");
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  EXPECT_NE(std::string::npos, r.Out.find("left out, earlier publications: a-build, m/old-build, z-build\n")) << r.Out;
  const std::string list = Tool("list " + Q(Dir / "pub")).Out;
  std::size_t pages = 0;
  for (std::size_t at = 0; (at = list.find("\tmany/p", at)) != std::string::npos; ++at) ++pages;
  EXPECT_EQ(900u, pages) << list;
  EXPECT_EQ(std::string::npos, list.find("build")) << list;
}

TEST_F(PackCli, SafeDefaultsLeaveOutWhatIsNotTheSite) {
  WriteFile(Dir / "site/.git/config", "[core]");
  WriteFile(Dir / "site/css/.DS_Store", "x");
  WriteFile(Dir / "site/index.html~", "old");
  WriteFile(Dir / "site/#draft.html#", "autosave");
  WriteFile(Dir / "site/notes.swp", "swap");
  WriteFile(Dir / "site/raw/photo.psd", "layers");
  WriteFile(Dir / "site/drafts/a.html", "draft");
  fs::copy_file(Runtime, Dir / "site/old-build");  // the runtime's empty trailer marks a program
  WriteFile(Dir / "site/tv-config.ini", "[Tolvane]\nAppTitle=From the site\nAppPassword=secret\n");
  WriteFile(Dir / "outside.txt", "not the site's");

  RunResult r = Tool("pack " + Q(Dir / "site") + " -o " + Q(Dir / "pub") + RT() +
                     " --exclude '*.psd' --exclude drafts/");
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  EXPECT_EQ(
      "0\tsite/café.html\n1\tsite/css/style.css\n2\tsite/img/pixel.bin\n3\tsite/index.html\n4\ttv-search-index\n"
      "5\ttv-config\n",
      Tool("list " + Q(Dir / "pub")).Out);
  auto settings = Settings(Dir / "pub");
  EXPECT_EQ("site/index.html", settings["IndexPage"]);  // the start page by default
  EXPECT_EQ("From the site", settings["AppTitle"]);     // the site's own settings file
  for (const char* want : {"left out, the settings: tv-config.ini\n", "left out, hidden (--include-hidden packs them): .git/, css/.DS_Store\n",
                           "left out, editor backups: #draft.html#, index.html~, notes.swp\n",
                           "left out, earlier publications: old-build\n", "left out, excluded: drafts/, raw/photo.psd\n"}) {
    EXPECT_NE(std::string::npos, r.Out.find(want)) << want << "\n"
                                                   << r.Out;
  }

  // --include-hidden takes the dot files; --index is also relative to the site folder.
  r = Tool("pack " + Q(Dir / "site") + " -o " + Q(Dir / "pub") + RT() + " --include-hidden --index css/style.css");
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  const std::string list = Tool("list " + Q(Dir / "pub")).Out;
  EXPECT_NE(std::string::npos, list.find("\tsite/.git/config\n")) << list;
  EXPECT_NE(std::string::npos, list.find("\tsite/css/.DS_Store\n")) << list;
  EXPECT_EQ("site/css/style.css", Settings(Dir / "pub")["IndexPage"]);

  // A link out of the site is refused by name, unless asked for.
  fs::create_symlink(Dir / "outside.txt", Dir / "site/linked.txt");
  r = Tool("pack " + Q(Dir / "site") + " -o " + Q(Dir / "pub") + RT());
  EXPECT_EQ(1, r.ExitCode);
  EXPECT_NE(std::string::npos, r.Err.find((Dir / "site/linked.txt").string() + " -> " + (Dir / "outside.txt").string()))
      << r.Err;
  EXPECT_NE(std::string::npos, r.Err.find("--allow-outside-links")) << r.Err;
  r = Tool("pack " + Q(Dir / "site") + " -o " + Q(Dir / "pub") + RT() + " --allow-outside-links");
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  EXPECT_EQ("not the site's", Tool("cat " + Q(Dir / "pub") + " site/linked.txt").Out);

  // -o over a file that is no publication is refused; over a publication it replaces it.
  WriteFile(Dir / "notes.txt", "my notes");
  r = Tool("pack " + Q(Dir / "site") + " -o " + Q(Dir / "notes.txt") + RT() + " --allow-outside-links");
  EXPECT_EQ(1, r.ExitCode);
  EXPECT_NE(std::string::npos, r.Err.find("notes.txt exists and is not a publication; --force replaces it")) << r.Err;
  EXPECT_EQ("my notes", ReadFile(Dir / "notes.txt"));
  EXPECT_EQ(0, Tool("pack " + Q(Dir / "site") + " -o " + Q(Dir / "notes.txt") + RT() +
                    " --allow-outside-links --force")
                   .ExitCode);
  EXPECT_EQ(0, Tool("pack " + Q(Dir / "site") + " -o " + Q(Dir / "notes.txt") + RT() + " --allow-outside-links").ExitCode);
}

TEST_F(PackCli, CheckReportsWhatAReaderWillHitInSitesAndPublications) {
  WriteFile(Dir / "site/index.html", "<a href=css/style.css>ok</a>\n<img src=img/none.png>\n<a href=https://example.org/>x</a>");
  WriteFile(Dir / "site/tv-config.ini", "[Tolvane]\nAppTitel=x\n");
  RunResult r = Tool("check " + Q(Dir / "site"));
  EXPECT_EQ(1, r.ExitCode) << r.Err;
  EXPECT_NE(std::string::npos, r.Out.find("site/index.html:2: broken: \"img/none.png\" (img src) names no entry (site/img/none.png)\n"))
      << r.Out;
  EXPECT_NE(std::string::npos, r.Out.find("settings: unknown key \"AppTitel\" (did you mean AppTitle?)\n")) << r.Out;
  EXPECT_NE(std::string::npos, r.Out.find("external links, not checked:\n  https://example.org/ (site/index.html:3)\n")) << r.Out;
  EXPECT_NE(std::string::npos, r.Out.find("1 broken, 0 saved, 0 run, 1 external\n")) << r.Out;

  r = Tool("check --json " + Q(Dir / "site"));
  EXPECT_EQ(1, r.ExitCode);
  std::istringstream lines(r.Out);
  int objects = 0;
  for (std::string line; std::getline(lines, line); ++objects) {
    EXPECT_TRUE(line.starts_with("{\"kind\":\"") && line.ends_with("}")) << line;
  }
  EXPECT_EQ(3, objects) << r.Out;

  // Pack packs a site with a broken reference, and its last line counts it and names check.
  WriteFile(Dir / "site/more.html", "<img src=a.png><img src=b.png>");
  r = Tool("pack " + Q(Dir / "site") + " -o " + Q(Dir / "broken") + RT());
  EXPECT_EQ(0, r.ExitCode) << r.Err;
  EXPECT_TRUE(r.Out.ends_with("\n3 broken references: tolvane-pack check " + (Dir / "site").string() + " lists them\n"))
      << r.Out;
  fs::remove(Dir / "site/more.html");

  // The packed publication is checked by the same rules; a sound one exits 0.
  WriteFile(Dir / "site/img/none.png", "png");
  fs::remove(Dir / "site/tv-config.ini");
  const fs::path sound = Pack("");
  r = Tool("pack " + Q(Dir / "site") + " -o " + Q(sound) + RT());
  EXPECT_TRUE(r.Out.ends_with("\nno broken references (tolvane-pack check " + (Dir / "site").string() +
                              " tells what was checked)\n"))
      << r.Out;
  r = Tool("check " + Q(sound));
  EXPECT_EQ(0, r.ExitCode) << r.Out << r.Err;
  EXPECT_NE(std::string::npos, r.Out.find("checked 2 pages and 1 style sheets, 3 references: 0 broken")) << r.Out;
  // A publication's own settings are read by the same rules.
  r = Tool("check " + Q(Pack("--set AppTheme=Carbn", "themed")));
  EXPECT_EQ(0, r.ExitCode) << r.Out << r.Err;
  EXPECT_NE(std::string::npos, r.Out.find("settings: AppTheme=Carbn names no style")) << r.Out;
  r = Tool("check " + Q(Dir / "pub") + " --root x");
  EXPECT_EQ(1, r.ExitCode);
  EXPECT_NE(std::string::npos, r.Err.find("--root applies to a site folder, not a publication")) << r.Err;
}

TEST_F(PackCli, CheckOfAProtectedPublicationReadsTheContentOnlyWithThePassword) {
  WriteFile(Dir / "site/index.html", "<img src=img/none.png>");
  const fs::path pub = Pack("--set AppTheme=Carbn --set 'AppPassword=Open Sesame' --protect");
  const std::string slip = "settings: AppTheme=Carbn names no style";
  const std::string broken = "site/index.html:1: broken: \"img/none.png\"";
  // NotOut lists text that must be missing. A wrong password stops the command before any report.
  // With no password the clear settings are still checked, and exit code 2 sets this incomplete
  // check apart from both success and failure.
  const struct {
    std::string Args;
    int Exit;
    std::vector<std::string> Out, NotOut;
    std::string Err;
  } cases[] = {
      {" --password 'Open Sesame'", 1, {broken, slip, "checked 2 pages", "1 broken"}, {"AppPassword"}, ""},
      {" --password 'open sesame'", 1, {}, {"checked"}, "wrong password"},
      // No password to be had: the clear settings only, and no pass.
      {" < /dev/null", 2, {slip, "checked 0 pages"}, {broken}, "is protected: only its clear settings were checked"},
  };
  for (const auto& c : cases) {
    const RunResult r = Tool("check " + Q(pub) + c.Args);
    EXPECT_EQ(c.Exit, r.ExitCode) << c.Args << r.Out << r.Err;
    for (const std::string& want : c.Out) EXPECT_NE(std::string::npos, r.Out.find(want)) << c.Args << ": " << r.Out;
    for (const std::string& unwanted : c.NotOut) EXPECT_EQ(std::string::npos, r.Out.find(unwanted)) << c.Args << ": " << r.Out;
    EXPECT_NE(std::string::npos, r.Err.find(c.Err)) << c.Args << ": " << r.Err;
  }
  const RunResult folder = Tool("check " + Q(Dir / "site") + " --password x");
  // A site folder has nothing to unlock, so the option is refused instead of being ignored.
  EXPECT_EQ(1, folder.ExitCode);
  EXPECT_NE(std::string::npos, folder.Err.find("--password applies to a publication")) << folder.Err;
}

TEST_F(PackCli, InitMakesASiteThatPacksCleanlyAndStylesListsTheNames) {
  RunResult r = Tool("init " + Q(Dir / "book"));
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  for (const std::string next : {"preview", "check", "pack"}) {
    EXPECT_NE(std::string::npos, r.Out.find("tolvane-pack " + next + " " + (Dir / "book").string())) << r.Out;
  }
  const std::string settings = ReadFile(Dir / "book/tv-config.ini");
  for (const TSettingRule& rule : kSettingRules) {
    EXPECT_NE(std::string::npos, settings.find(std::string(rule.Key) + "=")) << rule.Key;
  }
  EXPECT_NE(std::string::npos, settings.find("Smokey Quartz Kamri")) << settings;
  // Packs with no option but the output (--strict: not even a warning), and checks clean.
  r = Tool("pack " + Q(Dir / "book") + " -o " + Q(Dir / "pub") + RT() + " --strict");
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  EXPECT_EQ("", r.Err);
  auto s = Settings(Dir / "pub");
  EXPECT_EQ("book/index.html", s["IndexPage"]);
  EXPECT_EQ("book", s["RootDirName"]);
  EXPECT_EQ("My publication", s["AppTitle"]);
  EXPECT_NE(std::string::npos, Tool("get " + Q(Dir / "pub") + " tvp://book/index.html").Out.find("<header class=\"banner\">"));
  r = Tool("check " + Q(Dir / "pub"));
  EXPECT_EQ(0, r.ExitCode) << r.Out;
  EXPECT_NE(std::string::npos, r.Out.find(" 0 broken")) << r.Out;
  // A folder with files in it is never written over.
  r = Tool("init " + Q(Dir / "book"));
  EXPECT_EQ(1, r.ExitCode);
  EXPECT_NE(std::string::npos, r.Err.find("already exists and is not an empty folder")) << r.Err;

  r = Tool("styles");
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  std::string want;
  for (const std::string& name : StyleNames()) want += name + "\n";
  EXPECT_EQ(want, r.Out);
  EXPECT_TRUE(r.Out.starts_with("Amakrits\nAmethyst Kamri\n")) << r.Out;
}

// The Debian package installs the program, a command, a menu entry and an icon, depends on what
// a reader's machine needs, and passes lintian without an error.
TEST_F(PackCli, DebMakesAPackageThatLintianAccepts) {
  // lintian reads the program as what it is: the stand-in runtime is a shell script.
  if (!fs::exists(testing::RuntimePath())) GTEST_SKIP() << "needs the real runtime";
  const fs::path pub = Pack("--set AppTitle='My Book'", "My_Book");
  const fs::path deb = Dir / "book.deb";
  RunResult r = Tool("deb " + Q(pub) + " -o " + Q(deb) + " --version 2.1 --maintainer 'Ann Author <ann@example.org>'");
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  EXPECT_NE(std::string::npos, r.Out.find("my-book 2.1")) << r.Out;
  const std::string info = Shell("dpkg-deb -f " + Q(deb) + " Package Version Depends Recommends").Out;
  for (const std::string want : {"Package: my-book", "Version: 2.1", "libwebkit2gtk-4.1-0", "gstreamer1.0-plugins-good",
                                 "libgstreamer1.0-0", "gstreamer1.0-libav"}) {
    EXPECT_NE(std::string::npos, info.find(want)) << want << "\n"
                                                  << info;
  }
  ASSERT_EQ(0, Shell("dpkg-deb -x " + Q(deb) + " " + Q(Dir / "root")).ExitCode);
  EXPECT_EQ(ReadFile(pub), ReadFile(Dir / "root/usr/bin/my-book"));
  EXPECT_EQ(0, Shell("desktop-file-validate " + Q(Dir / "root/usr/share/applications/my-book.desktop")).ExitCode);
  EXPECT_NE(std::string::npos, ReadFile(Dir / "root/usr/share/applications/my-book.desktop").find("Name=My Book\n"));
  const RunResult lint = Shell("lintian --tag-display-limit 0 " + Q(deb) + " 2>&1");
  EXPECT_EQ(0, lint.ExitCode) << lint.Out;
  EXPECT_EQ(std::string::npos, lint.Out.find("E: ")) << lint.Out;

  for (const std::string bad : {" --name My_Book", " --version v1", " --maintainer nobody"}) {
    r = Tool("deb " + Q(pub) + " -o " + Q(Dir / "bad.deb") + " --maintainer 'A <a@b.org>'" + bad);
    EXPECT_EQ(1, r.ExitCode) << bad;
    EXPECT_FALSE(fs::exists(Dir / "bad.deb")) << bad;
  }
}

TEST_F(PackCli, RuntimeDefaultsToTheOneBesideThePacker) {
  // The other pack tests name a runtime; here the packer must find this one itself, so the test is
  // skipped in a build that has none.
  const fs::path beside = testing::PackerPath().parent_path() / "tolvane-runtime";
  if (!fs::exists(beside)) GTEST_SKIP() << "this build has no runtime (TOLVANE_BUILD_UI=OFF)";
  const RunResult r = Tool("pack " + Q(Dir / "site") + " -o " + Q(Dir / "pub"));
  ASSERT_EQ(0, r.ExitCode) << r.Err;
  const std::string runtime = ReadFile(beside);
  // The last 16 bytes are left out of the comparison because the trailer changes once a payload is
  // attached.
  EXPECT_TRUE(ReadFile(Dir / "pub").starts_with(runtime.substr(0, runtime.size() - 16)));
}

TEST(PackConfigText, DecodesAndEditsTheSettingsText) {
  EXPECT_EQ("a=é", DecodeConfigText("a=\xC3\xA9"));
  EXPECT_EQ("a=é", DecodeConfigText("a=\xE9"));  // not UTF-8: the ANSI code page
  // The text a=é in UTF-16 without a mark. Zero bytes in second place of each pair mean
  // little-endian, and in first place, as in the next line, big-endian. The length 6 keeps those
  // zeros in the string.
  EXPECT_EQ("a=é", DecodeConfigText(std::string("a\0=\0\xE9\0", 6)));
  EXPECT_EQ("a=é", DecodeConfigText(std::string("\0a\0=\0\xE9", 6)));
  // The mark and one letter make four bytes. The literal is split because the letter a is a hex
  // digit and would be taken into the escape before it.
  EXPECT_EQ(std::string("\xFF\xFE"
                        "a\0",
                        4),
            EncodeConfigText("a"));
  // Section and key match in any letter case, blanks around the key do not matter, and the last
  // line needs no line break.
  EXPECT_TRUE(HasConfigValue("[tolvane]\n KEY = 1", "key"));
  EXPECT_FALSE(HasConfigValue("[Tolvane]\n;key=1\n", "key"));
  // The last section of the name is the one that counts, and here it is empty, so the value in the
  // earlier one is not found.
  EXPECT_FALSE(HasConfigValue("[Tolvane]\nkey=1\n[Tolvane]\n", "key"));
}

}  // namespace
}  // namespace tolvane
