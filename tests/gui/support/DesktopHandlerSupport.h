// A desktop handler of the test's own: a private XDG data and config folder whose desktop entry
// is the default application for a few MIME types and records the file it is asked to open
// (its path, and a copy of its bytes taken at once). GIO reads these folders when it is first
// used, so an instance must be made before anything of GIO runs (a global of the test program).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace tolvane::testing {

class TRecordingHandler {
public:
  TRecordingHandler() {
    const auto data = FDir / "data", config = FDir / "config";
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const auto recorder = FDir / "recorder.sh";
    // The copy goes to a file named after the call's number, so each opening keeps its bytes.
    // Openings that come quickly start recorders at once: a lock takes them one at a time, so
    // no two read the same number.
    WriteFile(recorder, "#!/bin/sh\nexec 9>>'" + (FDir / "recorder.lock").string() +
                            "'\nflock 9\nn=0\n[ -f '" + Log().string() + "' ] && n=$(wc -l < '" + Log().string() +
                            "')\n"
                            "cp \"$1\" '" +
                            (FDir / "copy.").string() +
                            "'$n 2>/dev/null\n"
                            "printf '%s\\n' \"$1\" >> '" +
                            Log().string() + "'\n");
    std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
    const std::string types = "application/zip;text/plain;application/pdf;inode/directory;";
    WriteFile(data / "applications" / "tolvane-test-recorder.desktop",
              "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nExec=" + recorder.string() +
                  " %f\nMimeType=" + types + "\n");
    std::string list = "[Default Applications]\n";
    for (const auto& t : {"application/zip", "text/plain", "application/pdf", "inode/directory"}) {
      list += std::string(t) + "=tolvane-test-recorder.desktop\n";
    }
    WriteFile(config / "mimeapps.list", list);
  }
  // The paths opened so far, oldest first.
  std::vector<std::string> Opened() const {
    std::vector<std::string> lines;
    if (!std::filesystem::exists(Log())) return lines;
    std::string text = ReadFile(Log()), line;
    for (char c : text) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else line += c;
    }
    return lines;
  }
  // The bytes of the n-th opened file (from 0) as the handler read them.
  std::string Copy(std::size_t n) const { return ReadFile(FDir / ("copy." + std::to_string(n))); }

private:
  std::filesystem::path Log() const { return FDir / "opened.log"; }
  TempDir FDir;
};

}  // namespace tolvane::testing
