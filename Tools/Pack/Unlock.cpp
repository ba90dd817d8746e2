/*
 * Obtains the password of a protected publication, checks it and opens the content with the key
 * the check yields. TryUnlock does the work and returns false only when no password can be had;
 * UnlockIfProtected turns that false into an exception. A wrong password throws from both.
 */
#include "Tools/Pack/Unlock.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "Runtime/Core/AccessPassword.h"
#include "Runtime/Core/Settings.h"

namespace tolvane {
namespace {

// One line typed on the controlling terminal with echo off; false when there is no terminal.
bool AskOnTerminal(const std::string& publication, std::string& password) {
  // With standard input piped or redirected there may be nobody to answer, so a script gets false
  // instead of waiting.
  if (!isatty(STDIN_FILENO)) return false;
  // Talking to the terminal directly keeps the question out of redirected standard output.
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return false;
  const std::string question = "Password for " + publication + ": ";
  (void)!write(tty, question.data(), question.size());
  termios saved{};
  const bool quiet = tcgetattr(tty, &saved) == 0;
  if (quiet) {
    // Only echo is turned off; line editing stays, so backspace works and the read returns at
    // Enter.
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(tty, TCSAFLUSH, &silent);
  }
  char c;
  while (read(tty, &c, 1) == 1 && c != '\n') password += c;
  if (quiet) tcsetattr(tty, TCSAFLUSH, &saved);
  (void)!write(tty, "\n", 1);
  close(tty);
  return true;
}

}  // namespace

bool TryUnlock(TExeHtmlSite& site, const TParsedArgs& parsed, const std::string& publication) {
  if (!site.IsProtected()) return true;
  std::string password;
  if (const std::string* given = parsed.Get("--password")) {
    password = *given;
  } else if (!AskOnTerminal(publication, password)) {
    return false;
  }
  // The settings needed for the check are read before anything is unlocked.
  const TAccessPassword access(TPublicationSettings::Read(site.IniFile()).AppPassword);
  TAccessPassword::TCheck check = access.Check(password);
  std::fill(password.begin(), password.end(), '\0');
  if (!check.Accepted) throw std::runtime_error(publication + ": wrong password");
  // Unlock takes the key from the check, not the password, so the check has to come first.
  const TExtractResult opened = site.Unlock(check.Key);
  if (opened != TExtractResult::Ok) {
    throw std::runtime_error(publication + ": the protected settings do not open (" + ToString(opened) + ")");
  }
  return true;
}

void UnlockIfProtected(TExeHtmlSite& site, const TParsedArgs& parsed, const std::string& publication) {
  if (!TryUnlock(site, parsed, publication)) {
    throw std::runtime_error(publication + " is protected: give its password with --password (or run on a terminal to be asked)");
  }
}

}  // namespace tolvane
