// Helpers of the shell tests: a private X server (optionally with the openbox window manager),
// publications packed with the real packer, the real runtime run as a process with its
// diagnostics switch on, and X queries through xdotool and xprop.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace tolvane::testing {

using namespace std::chrono_literals;

inline void Sleep(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }

// The runtime of this build.
inline std::filesystem::path Runtime() { return RuntimePath(); }

// Polls until pred() holds or the time is up; returns the last pred(). Often at first (what is
// awaited has often nearly happened), then every 50 ms.
template <typename P>
bool WaitFor(P pred, std::chrono::milliseconds timeout = 15000ms) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  auto pause = 5ms;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    Sleep(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50ms));
  }
  return pred();
}

// Starts a program with extra environment; stdout and stderr go to files. Everything the child
// needs is made before the fork: a test may start programs from several threads at once, and
// the child of a threaded process may only call what is safe after a fork.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                   const std::filesystem::path& out, const std::filesystem::path& err, int displayFd = -1) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (!env.contains(entry.substr(0, entry.find('=')))) environment.push_back(entry);
  }
  for (const auto& [k, v] : env) environment.push_back(k + "=" + v);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setpgid(0, 0);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int n = open("/dev/null", O_RDONLY);
    if (displayFd == 3) {
      fcntl(3, F_SETFD, 0);
    } else if (displayFd >= 0) {
      dup2(displayFd, 3);  // the copy is not closed on exec
      close(displayFd);
    }
    dup2(n, 0);
    dup2(o, 1);
    dup2(e, 2);
    // Nothing else the test had open goes on into the program (another case's file being
    // written, for one).
    close_range(displayFd >= 0 ? 4 : 3, ~0U, 0);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Runs body(0) ... body(count - 1) at once, each in a thread of its own, and returns when all
// have ended: cases that each start programs of their own (on displays of their own) wait side
// by side, not one after another. A failed assertion, or a set-up that throws, ends its own
// case only.
template <typename B>
void SideBySide(std::size_t count, B body) {
  std::vector<std::thread> cases;
  for (std::size_t i = 0; i < count; ++i) {
    cases.emplace_back([&body, i] {
      try {
        body(i);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "case " << i << ": " << e.what();
      }
    });
  }
  for (std::thread& c : cases) c.join();
}

// A private X server, so that tests can run side by side and each may have its own window
// manager. The display number is chosen by the server itself (-displayfd).
class TXServer {
public:
  explicit TXServer(bool withWindowManager) {
    // A start that fails (openbox ends at once, or the display cannot be reached) is tried
    // again on a new server; the reason is given only when every try failed.
    std::string why;
    for (int attempt = 1; attempt <= 3; ++attempt) {
      why = Start(withWindowManager);
      if (why.empty()) return;
      Stop();
    }
    throw std::runtime_error(why);
  }
  ~TXServer() { Stop(); }
  TXServer(const TXServer&) = delete;
  TXServer& operator=(const TXServer&) = delete;

  // Runs a shell command on this display; returns its standard output.
  std::string Sh(const std::string& command) const {
    return Run("export DISPLAY=" + Display + "; " + command).Out;
  }
  // Visible windows whose title matches the regular expression (xdotool's --name).
  std::vector<std::string> Windows(const std::string& titleRegex) const {
    std::vector<std::string> ids;
    std::istringstream in(Sh("xdotool search --onlyvisible --name " + ShellQuote(titleRegex)));
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) ids.push_back(line);
    return ids;
  }
  std::string WaitWindow(const std::string& titleRegex, std::chrono::milliseconds timeout = 15000ms) const {
    std::string id;
    WaitFor([&] { auto w = Windows(titleRegex); if (!w.empty()) id = w.front(); return !id.empty(); }, timeout);
    return id;
  }
  struct TGeometry {
    int X = 0, Y = 0, Width = 0, Height = 0;
  };
  // The client area of a window, in screen coordinates (xwininfo: xdotool counts the frame
  // offset twice under a reparenting window manager).
  TGeometry Geometry(const std::string& window) const {
    TGeometry g;
    std::istringstream in(Sh("xwininfo -id " + window));
    for (std::string line; std::getline(in, line);) {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string k = line.substr(0, colon);
      k.erase(0, k.find_first_not_of(' '));
      const int v = std::atoi(line.c_str() + colon + 1);
      if (k == "Absolute upper-left X") g.X = v;
      else if (k == "Absolute upper-left Y") g.Y = v;
      else if (k == "Width") g.Width = v;
      else if (k == "Height") g.Height = v;
    }
    return g;
  }
  std::string Prop(const std::string& window, const std::string& name) const {
    return Sh("xprop -id " + window + " " + name);
  }
  std::string Title(const std::string& window) const {
    std::string t = Sh("xdotool getwindowname " + window);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
    return t;
  }
  // Sends keys (xdotool key syntax) to the window that has the focus after activating window.
  void Keys(const std::string& window, const std::string& keys) const {
    Sh("xdotool windowactivate --sync " + window + " >/dev/null 2>&1; xdotool windowfocus --sync " + window +
       "; xdotool key --clearmodifiers " + keys);
  }
  void Type(const std::string& window, const std::string& text) const {
    Sh("xdotool windowfocus --sync " + window + "; xdotool type --delay 30 " + ShellQuote(text));
  }

  std::string Display;

private:
  // Starts the server (and openbox); "" when all is up, else why not.
  std::string Start(bool withWindowManager) {
    // Closed on exec: a program another thread starts meanwhile must not hold the pipe open.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // -noreset: a server without clients otherwise resets itself, and a program that connects
    // meanwhile (right after the readiness check below has left) is refused.
    FXvfb = Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"},
                  {}, FDir / "xvfb.out", FDir / "xvfb.err", fds[1]);
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return "Xvfb did not start: " + ReadFile(FDir / "xvfb.err");
    Display = ":" + number;
    if (!WaitFor([&] { return Sh("xdpyinfo >/dev/null 2>&1 && echo up") == "up\n"; }, 5000ms))
      return "display " + Display + " cannot be reached: " + ReadFile(FDir / "xvfb.err");
    if (!withWindowManager) return "";
    // openbox writes its messages to a log in its cache folder: one of this server's own.
    const std::filesystem::path cache = FDir / ("wm-cache-" + number);
    FWm = Spawn({"openbox", "--sm-disable"}, {{"DISPLAY", Display}, {"XDG_CACHE_HOME", cache.string()}},
                FDir / "wm.out", FDir / "wm.err");
    // Ready once it has announced itself on the root window.
    bool ended = false;
    const bool up = WaitFor([&] {
      if (waitpid(FWm, nullptr, WNOHANG) == FWm) return ended = true;
      return Sh("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
    });
    if (ended) FWm = -1;
    if (up && !ended) {
      Sleep(200ms);
      return "";
    }
    // A test without its window manager fails every check on the frames much later; say why here.
    return "openbox did not start on " + Display + (ended ? " (it ended)" : " (still running)") + ": " +
           ReadFile(FDir / "wm.err") + ReadFile(cache / "openbox" / "openbox.log");
  }

  void Stop() {
    for (pid_t* pid : {&FWm, &FXvfb}) {
      if (*pid > 0) {
        kill(-*pid, SIGTERM);
        int st;
        waitpid(*pid, &st, 0);
        *pid = -1;
      }
    }
  }

  TempDir FDir;
  pid_t FXvfb = -1;
  pid_t FWm = -1;
};

// A publication packed with the real packer from a few site files and settings.
class TPublication {
public:
  // root: the archive's root folder (RootDirName); the index page is root/index.html.
  TPublication(const std::map<std::string, std::string>& siteFiles,
               const std::vector<std::string>& settings, const std::string& exeName = "Shelltest",
               const std::string& root = "site") {
    for (const auto& [name, text] : siteFiles) WriteFile(FDir / "site" / name, text);
    Path = FDir / "out" / exeName;
    std::filesystem::create_directories(Path.parent_path());
    std::string cmd = ShellQuote(PackerPath().string()) + " pack " + ShellQuote((FDir / "site").string()) +
                      " -o " + ShellQuote(Path.string()) + " --root " + ShellQuote(root) + " --index " + ShellQuote(root + "/index.html") + " --runtime " +
                      ShellQuote(Runtime().string());
    for (const auto& s : settings) cmd += " --set " + ShellQuote(s);
    const RunResult r = Run(cmd);
    if (r.ExitCode != 0) throw std::runtime_error("packing failed: " + r.Err);
  }
  std::filesystem::path Path;

private:
  TempDir FDir;
};

// The runtime (or any program) run as a process on a display, with TOLVANE_DIAGNOSTICS=1.
class TProcess {
public:
  TProcess(const std::filesystem::path& program, const TXServer& x,
           std::map<std::string, std::string> env = {}, const std::vector<std::string>& args = {}) {
    env["DISPLAY"] = x.Display;
    env["TOLVANE_DIAGNOSTICS"] = "1";
    env["NO_AT_BRIDGE"] = "1";
    // What the publication keeps for its reader goes to the test's own folder, not the home.
    env.try_emplace("XDG_DATA_HOME", (FDir / "data").string());
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    FPid = Spawn(argv, env, FDir / "out", FDir / "err");
  }
  ~TProcess() {
    if (FPid > 0 && !FExit) {
      kill(-FPid, SIGKILL);
      int st;
      waitpid(FPid, &st, 0);
    }
  }
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  std::string Err() const {
    std::ifstream in(FDir / "err");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool HasDiag(const std::string& text) const { return Err().find("tolvane-diag: ") != std::string::npos &&
                                                       Err().find(text) != std::string::npos; }
  bool WaitDiag(const std::string& text, std::chrono::milliseconds timeout = 20000ms) const {
    return WaitFor([&] { return HasDiag(text); }, timeout);
  }
  void Signal(int sig) const { kill(FPid, sig); }
  // The exit code, or nullopt when the process is still running after the timeout (or was
  // killed by a signal: then -signal).
  std::optional<int> Wait(std::chrono::milliseconds timeout = 15000ms) {
    if (FExit) return FExit;
    WaitFor([&] {
      int st;
      if (waitpid(FPid, &st, WNOHANG) == FPid) {
        FExit = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
        return true;
      }
      return false;
    },
            timeout);
    return FExit;
  }
  pid_t Pid() const { return FPid; }

private:
  TempDir FDir;
  pid_t FPid = -1;
  std::optional<int> FExit;
};

inline std::string Page(const std::string& body, const std::string& title = "page") {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title +
         "</title></head><body>" + body + "</body></html>";
}

// Changes a byte in the middle of the named entry's stored data. The packer writes data
// descriptors, so the size comes from the central directory and the place from the local header.
inline void DamageEntry(std::string& archive, const std::string& name) {
  const auto le = [&](std::size_t at, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(archive[at + i]);
    return v;
  };
  const auto header = [&](const std::string& signature, std::size_t lengthAt, std::size_t nameAt) {
    for (std::size_t at = archive.find(signature); at != std::string::npos; at = archive.find(signature, at + 1)) {
      if (le(at + lengthAt, 2) == name.size() && archive.compare(at + nameAt, name.size(), name) == 0) return at;
    }
    return std::string::npos;
  };
  const std::size_t local = header("PK\x03\x04", 26, 30), central = header("PK\x01\x02", 28, 46);
  ASSERT_NE(local, std::string::npos) << name;
  ASSERT_NE(central, std::string::npos) << name;
  const std::uint32_t stored = le(central + 20, 4);
  ASSERT_GT(stored, 100u) << name;
  archive[local + 30 + name.size() + le(local + 28, 2) + stored / 2] ^= 0x55;
}

}  // namespace tolvane::testing
