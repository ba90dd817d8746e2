// What a publication keeps for its reader between runs, tried on the real runtime: web storage
// in a private folder per publication, and nothing of the publication's content there.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "ShellTestSupport.h"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A page that reports what localStorage and IndexedDB held when it loaded (on done.html's
// address), after writing its own value into both. Every publication gets the same addresses.
std::map<std::string, std::string> StorageSite(const std::string& value) {
  const std::string script = R"(<script>
const value = ')" + value + R"(';
function idb(write) {
  return new Promise(done => {
    const open = indexedDB.open('progress', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('s');
    open.onerror = () => done('open-failed');
    open.onsuccess = () => {
      const tx = open.result.transaction('s', write ? 'readwrite' : 'readonly');
      const req = write ? tx.objectStore('s').put(value, 'k') : tx.objectStore('s').get('k');
      tx.oncomplete = () => done(write ? 'written' : (req.result || 'none'));
      tx.onerror = () => done('tx-failed');
    };
  });
}
(async () => {
  const kept = localStorage.getItem('k') || 'none';
  const keptDb = await idb(false);
  localStorage.setItem('k', value);
  const written = await idb(true);
  location.replace('done.html?ls=' + kept + '&idb=' + keptDb + '&' + written);
})();
</script>)";
  return {{"index.html", Page("<!-- page content 9f3c1e -->" + script, "index")},
          {"done.html", Page("<!-- page content 9f3c1e -->done", "done")}};
}

// Every file below root holds none of the bytes of marker.
bool HoldsText(const fs::path& root, const std::string& marker) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && Contains(ReadFile(entry.path()), marker)) return true;
  }
  return false;
}

// The address the page last reported itself on, after "tvp://site/".
std::string Reported(const TProcess& p, const std::string& page) {
  const std::string err = p.Err();
  const std::string mark = "load-finished main tvp://site/" + page;
  const auto at = err.rfind(mark);
  return at == std::string::npos ? "" : err.substr(at + mark.size(), err.find('\n', at) - at - mark.size());
}

// Runs pub until its page has reported on done.html, then closes it: what followed "done.html".
std::string RunToDone(const TPublication& pub, const TXServer& x, const std::map<std::string, std::string>& env) {
  TProcess p(pub.Path, x, env);
  EXPECT_TRUE(p.WaitDiag("load-finished main tvp://site/done.html")) << p.Err();
  const std::string seen = Reported(p, "done.html");
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
  return seen;
}

TEST(ReaderData, StorageSurvivesARestartStaysApartPerPublicationAndHoldsNoContent) {
  TempDir home;
  const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", (home.Path() / "share").string()}};
  TPublication alpha(StorageSite("alpha"), {"AppTitle=Alpha", "AppIdentity=book-alpha"});
  TPublication beta(StorageSite("beta"), {"AppTitle=Beta", "AppIdentity=book-beta"});
  TXServer x(false);
  const auto run = [&](const TPublication& pub) { return RunToDone(pub, x, env); };
  EXPECT_EQ("?ls=none&idb=none&written", run(alpha));
  EXPECT_EQ("?ls=alpha&idb=alpha&written", run(alpha));
  // The same addresses in another publication see nothing of the first one's.
  EXPECT_EQ("?ls=none&idb=none&written", run(beta));
  EXPECT_EQ("?ls=alpha&idb=alpha&written", run(alpha));

  const fs::path program = home.Path() / "share" / "tolvane";
  for (const fs::path& folder : {program, program / "book-alpha", program / "book-beta"}) {
    struct stat st {};
    ASSERT_EQ(0, lstat(folder.c_str(), &st)) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(0700u, st.st_mode & 0777) << folder;
  }
  EXPECT_FALSE(HoldsText(program, "page content 9f3c1e"));
}

// A page that sets cookies as a site does on its first run and reports what document.cookie
// gives at the top and in a sub-folder, on each run.
const std::map<std::string, std::string> kCookieSite = {
    {"index.html", Page(R"(<script>
if (!document.cookie.includes('kept=')) {
  document.cookie = 'kept=yes; max-age=3600';
  document.cookie = 'session=1';
  document.cookie = 'gone=1; max-age=3600';
  document.cookie = 'gone=; max-age=0';
  document.cookie = 'old=1; expires=Thu, 01 Jan 1970 00:00:00 GMT';
  document.cookie = 'deep=1; path=/sub/; max-age=3600';
  document.cookie = 'hidden=1; HttpOnly; max-age=3600';
  document.cookie = 'huge=' + 'v'.repeat(5000);
}
location.replace('sub/page.html?top=' + encodeURIComponent(document.cookie));
</script>)",
                        "index")},
    {"sub/page.html",
     Page("<script>location.replace('../done.html' + location.search + '&sub=' + encodeURIComponent(document.cookie))</script>",
          "sub")},
    {"done.html", Page("done", "done")},
};

TEST(ReaderData, PageCookiesWorkAsABrowsersAreKeptAndStayWithTheirPublication) {
  TempDir home;
  const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", home.Path().string()}};
  TPublication one(kCookieSite, {"AppTitle=One", "AppIdentity=cookies-one"});
  TPublication two(kCookieSite, {"AppTitle=Two", "AppIdentity=cookies-two"});
  TXServer x(false);
  const auto run = [&](const TPublication& pub) { return RunToDone(pub, x, env); };
  // Deleted, expired, HttpOnly and oversized cookies are not there; a path cookie only below it.
  const std::string first = "?top=kept%3Dyes%3B%20session%3D1&sub=deep%3D1%3B%20kept%3Dyes%3B%20session%3D1";
  EXPECT_EQ(first, run(one));
  // Next start: the lasting ones are back, the session's are gone.
  EXPECT_EQ("?top=kept%3Dyes&sub=deep%3D1%3B%20kept%3Dyes", run(one));
  EXPECT_EQ(first, run(two));  // the same addresses in another publication see none of them
  EXPECT_TRUE(fs::exists(home.Path() / "tolvane" / "cookies-one" / "page-cookies.sqlite"));
}

// A web server of the test's own (Python's), on a port it chooses, serving the folder www.
class TWebServer {
public:
  explicit TWebServer(const fs::path& www) {
    FPid = Spawn({"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", www.string()}, {},
                 www / "server.out", www / "server.err");
    std::smatch port;
    std::string said;
    EXPECT_TRUE(WaitFor([&] {
      said = fs::exists(www / "server.out") ? ReadFile(www / "server.out") : "";
      return std::regex_search(said, port, std::regex("port ([0-9]+)"));
    })) << said;
    if (!port.empty()) Origin = "http://127.0.0.1:" + port[1].str();
  }
  ~TWebServer() {
    kill(-FPid, SIGTERM);
    waitpid(FPid, nullptr, 0);
  }
  TWebServer(const TWebServer&) = delete;
  TWebServer& operator=(const TWebServer&) = delete;
  std::string Origin;

private:
  pid_t FPid;
};

TEST(ReaderData, ForeignPagesKeepTheEnginesOwnCookies) {
  TempDir www;
  WriteFile(www / "f.html",
            "<script>document.cookie = 'f=1; max-age=999';"
            "const native = String(Object.getOwnPropertyDescriptor(Document.prototype, 'cookie').get)"
            ".includes('[native code]');"
            "location.replace('/done.html?c=' + encodeURIComponent(document.cookie) + '&native=' + native)"
            "</script>");
  WriteFile(www / "done.html", "done");
  const TWebServer server(www.Path());
  ASSERT_FALSE(server.Origin.empty());
  const std::string& origin = server.Origin;
  TempDir home;
  TPublication pub({{"index.html", Page("<script>location.href = '" + origin + "/f.html'</script>", "index")}},
                   {"AppTitle=Foreign", "AppIdentity=foreign"});
  TXServer x(false);
  {
    TProcess p(pub.Path, x, {{"XDG_DATA_HOME", home.Path().string()}});
    // The engine's own document.cookie, which keeps the foreign page's cookie.
    EXPECT_TRUE(p.WaitDiag("load-finished main " + origin + "/done.html?c=f%3D1&native=true")) << p.Err();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
  }
  EXPECT_TRUE(fs::exists(home.Path() / "tolvane" / "foreign" / "cookies.sqlite"));
}

// The engine keeps what it loaded in memory only: neither the publication's pages nor the web
// pages its reader went on to leave anything of theirs in the reader's data or cache folders.
TEST(ReaderData, NoPageIsKeptOnDisk) {
  TempDir www;
  const std::string web = "web page bytes 51d2c7";
  WriteFile(www / "a.html", "<p>" + web + "</p><script src=\"w.js\"></script><script>location.replace('b.html')</script>");
  WriteFile(www / "b.html", "<p>" + web + "</p><script src=\"w.js\"></script>");
  WriteFile(www / "w.js", "/* " + web + " */ var seen = 1;");
  const TWebServer server(www.Path());
  ASSERT_FALSE(server.Origin.empty());
  TempDir home;
  const std::string own = "page content 9f3c1e";
  TPublication pub({{"index.html", Page("<!-- " + own + " --><script src=\"s.js\"></script><script>"
                                                        "location.href = '" +
                                            server.Origin + "/a.html'</script>",
                                        "index")},
                    {"s.js", "/* " + own + " */ var own = 1;"}},
                   {"AppTitle=Kept", "AppIdentity=kept"});
  TXServer x(false);
  {
    TProcess p(pub.Path, x, {{"XDG_DATA_HOME", (home.Path() / "share").string()}, {"XDG_CACHE_HOME", (home.Path() / "cache").string()}});
    EXPECT_TRUE(p.WaitDiag("load-finished main " + server.Origin + "/b.html")) << p.Err();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
  }
  ASSERT_TRUE(fs::exists(home.Path() / "share" / "tolvane" / "kept"));
  for (const auto& entry : fs::recursive_directory_iterator(home.Path())) {
    EXPECT_NE("WebKitCache", entry.path().filename()) << entry.path();
    if (!entry.is_regular_file()) continue;
    const std::string bytes = ReadFile(entry.path());
    EXPECT_FALSE(Contains(bytes, own) || Contains(bytes, web)) << entry.path();
  }
}

TEST(ReaderData, AFolderThatIsNotTheReadersOwnIsNotUsed) {
  TempDir home;
  const fs::path share = home.Path() / "share";
  fs::create_directories(share / "elsewhere");
  fs::create_directories(share / "tolvane");
  // A link planted where the publication's folder goes: the run keeps its data in memory.
  fs::create_directory_symlink(share / "elsewhere", share / "tolvane" / "book-alpha");
  fs::permissions(share / "tolvane", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read);
  TPublication alpha(StorageSite("alpha"), {"AppTitle=Alpha", "AppIdentity=book-alpha"});
  TXServer x(false);
  TProcess p(alpha.Path, x, {{"XDG_DATA_HOME", share.string()}});
  EXPECT_TRUE(p.WaitDiag("load-finished main tvp://site/done.html")) << p.Err();
  EXPECT_TRUE(Contains(p.Err(), "not a folder")) << p.Err();
  EXPECT_TRUE(fs::is_empty(share / "elsewhere"));
  // The program's folder had its group and others' rights taken away.
  EXPECT_EQ(fs::perms::owner_all, fs::status(share / "tolvane").permissions() & fs::perms::all);
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
}

TEST(ReaderData, ZoomByKeysAndWheelIsKeptForTheNextStart) {
  TempDir home;
  const std::map<std::string, std::string> env = {{"XDG_DATA_HOME", home.Path().string()}};
  const std::map<std::string, std::string> site = {
      {"index.html", Page("<script>onload = () => location.replace('done.html?w=' + innerWidth)</script>", "index")},
      {"done.html", Page("<p style='height:3000px'>done</p>", "done")}};
  TPublication pub(site, {"AppTitle=Zoomed", "AppIdentity=zoomed", "AppWindowWidth=800"});
  TXServer x(false);
  const fs::path state = home.Path() / "tolvane" / "zoomed" / "state.ini";
  {
    TProcess p(pub.Path, x, env);
    ASSERT_TRUE(p.WaitDiag("load-finished main tvp://site/done.html")) << p.Err();
    EXPECT_EQ("?w=800", Reported(p, "done.html"));
    const std::string w = x.WaitWindow("^Zoomed$");
    x.Keys(w, "ctrl+plus");
    EXPECT_TRUE(WaitFor([&] { return fs::exists(state) && Contains(ReadFile(state), "Zoom=1.1"); })) << p.Err();
    // Ctrl with the wheel towards the reader zooms out again, and then in twice.
    x.Sh("xdotool mousemove --window " + w + " 200 200 keydown ctrl click 5 click 4 click 4 keyup ctrl");
    EXPECT_TRUE(WaitFor([&] { return Contains(ReadFile(state), "Zoom=1.21"); })) << ReadFile(state);
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
  }
  struct stat st {};
  ASSERT_EQ(0, stat(state.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  TProcess p(pub.Path, x, env);
  ASSERT_TRUE(p.WaitDiag("load-finished main tvp://site/done.html")) << p.Err();
  EXPECT_EQ("?w=661", Reported(p, "done.html"));  // 800 pixels at 1.21
  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(), 0);
}

}  // namespace
}  // namespace tolvane::testing
