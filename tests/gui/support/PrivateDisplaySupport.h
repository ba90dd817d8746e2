// An X server of the test program's own, for window tests in the test process that a window of
// another test on the same display disturbs (two find tests on one display moved each other's
// matches, and a window of one covered the pixels another read back). Started before the first
// test, it ends with the program (the kernel signals it when the program ends). Without Xvfb
// the display of the environment is used. A test file registers it once:
//   const auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new TPrivateDisplay);
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tolvane::testing {

class TPrivateDisplay : public ::testing::Environment {
public:
  void SetUp() override {
    int fds[2];
    if (pipe(fds) != 0) return;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
      close(fds[0]);
      close(fds[1]);
      return;
    }
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);  // the program ended before the line above
      close(fds[0]);
      if (fds[1] != 3) {
        dup2(fds[1], 3);
        close(fds[1]);
      }
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      // -noreset: the server stays while no client is connected (between the check below and
      // the program's first window).
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The server writes its display number once it accepts clients.
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      waitpid(pid, nullptr, 0);
      return;  // no Xvfb here: the environment's display
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
  }
};

}  // namespace tolvane::testing
