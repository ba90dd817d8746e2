// The runtime's executable: a small program that needs only the C library. It carries the
// runtime itself (Runtime/Main.cpp and everything above it: GTK, WebKitGTK, GStreamer, poppler)
// as a shared module inside its own file and loads it from memory, so that a reader whose
// system lacks one of those libraries is told so in a window, not only by the system's loader
// on a standard error that a file manager never shows.
//
// Exit codes: the module's own; 127 when the module cannot be loaded (as the loader's own
// failure would give).

#include <dlfcn.h>
#include <errno.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

// Written without the C++ library, so that the launcher itself needs nothing but the C library
// of the oldest system the runtime can run on.

extern "C" {
// The module's bytes, placed here by the build (RuntimeModule.S).
extern const unsigned char tolvane_module_start[];
extern const unsigned char tolvane_module_end[];
}

extern char** environ;

namespace {

constexpr int kCannotLoad = 127;

const char* ProgramName(const char* argv0) {
  if (!argv0 || !*argv0) return "tolvane-runtime";
  const char* slash = strrchr(argv0, '/');
  return slash ? slash + 1 : argv0;
}

// A GTK message box, when GTK itself is there: looked up by name, as the module could not be.
bool ShowWithGtk(const char* title, const char* text) {
  void* gtk = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!gtk) return false;
  using TInit = int (*)(int*, char***);
  using TNew = void* (*)(void*, int, int, int, const char*, ...);
  using TSetTitle = void (*)(void*, const char*);
  using TRun = int (*)(void*);
  using TDestroy = void (*)(void*);
  auto init = reinterpret_cast<TInit>(dlsym(gtk, "gtk_init_check"));
  auto make = reinterpret_cast<TNew>(dlsym(gtk, "gtk_message_dialog_new"));
  auto setTitle = reinterpret_cast<TSetTitle>(dlsym(gtk, "gtk_window_set_title"));
  auto run = reinterpret_cast<TRun>(dlsym(gtk, "gtk_dialog_run"));
  auto destroy = reinterpret_cast<TDestroy>(dlsym(gtk, "gtk_widget_destroy"));
  if (!init || !make || !setTitle || !run || !destroy || !init(nullptr, nullptr)) return false;
  // GTK_MESSAGE_ERROR = 3, GTK_BUTTONS_OK = 1; "%s" keeps the text from being a format.
  void* dialog = make(nullptr, 0, 3, 1, "%s", text);
  if (!dialog) return false;
  setTitle(dialog, title);
  run(dialog);
  destroy(dialog);
  return true;
}

// The desktop's own dialog programs, where GTK is missing too; the first that shows it wins.
bool ShowWithDialogProgram(const char* title, const char* text) {
  char titleOption[512], textOption[4200];
  snprintf(titleOption, sizeof titleOption, "--title=%s", title);
  snprintf(textOption, sizeof textOption, "--text=%s", text);
  const char* const zenity[] = {"zenity", "--error", "--no-markup", titleOption, textOption, nullptr};
  const char* const kdialog[] = {"kdialog", "--title", title, "--error", text, nullptr};
  const char* const xmessage[] = {"xmessage", "-center", "-title", title, text, nullptr};
  const char* const* const programs[] = {zenity, kdialog, xmessage};
  for (const char* const* args : programs) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, const_cast<char* const*>(args), environ) != 0) continue;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // OK or the close box; anything else (no display, say) lets the next one try.
    if (WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1)) return true;
  }
  return false;
}

int CannotLoad(const char* argv0, const char* reason) {
  char text[4096];
  snprintf(text, sizeof text,
           "This program cannot start: a part of the system it needs is missing.\n\n%s\n\n"
           "It needs WebKitGTK 4.1, GTK 3, libsoup 3, poppler-glib and GStreamer (on Debian and "
           "Ubuntu: the packages libwebkit2gtk-4.1-0, libpoppler-glib8 and gstreamer1.0-plugins-good).",
           reason);
  fprintf(stderr, "tolvane-runtime: %s\n", reason);
  const char* title = ProgramName(argv0);
  if (!ShowWithGtk(title, text)) ShowWithDialogProgram(title, text);
  return kCannotLoad;
}

}  // namespace

int main(int argc, char** argv) {
  const char* argv0 = argc > 0 ? argv[0] : nullptr;
  char reason[1024];
  // From memory: nothing of the runtime is written to disk, and the module is the very bytes
  // this file carries.
  const int fd = memfd_create("tolvane-runtime", MFD_CLOEXEC);
  if (fd < 0) {
    snprintf(reason, sizeof reason, "memfd_create: %s", strerror(errno));
    return CannotLoad(argv0, reason);
  }
  for (const unsigned char* p = tolvane_module_start; p < tolvane_module_end;) {
    const ssize_t n = write(fd, p, static_cast<size_t>(tolvane_module_end - p));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      snprintf(reason, sizeof reason, "cannot write the runtime into memory: %s", strerror(errno));
      close(fd);
      return CannotLoad(argv0, reason);
    }
    p += n;
  }
  // The carried copy has done its job: its pages leave this process's memory for the whole run
  // (they are read again from the file should anything touch them).
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t from = (reinterpret_cast<uintptr_t>(tolvane_module_start) + page - 1) & ~(page - 1);
  const uintptr_t to = reinterpret_cast<uintptr_t>(tolvane_module_end) & ~(page - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  // The module itself is linked to bind every symbol it uses at load (-z now), so a library
  // that lacks one is still named here; the engine's and GTK's own libraries bind theirs lazily,
  // as in any program (binding all of them now cost about 10 ms of every start).
  void* module = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
  close(fd);  // the module stays mapped
  if (!module) {
    const char* error = dlerror();
    if (!error) error = "the runtime cannot be loaded";
    // The loader names the module by its descriptor; the library it names is what counts.
    const size_t length = strlen(path);
    if (strncmp(error, path, length) == 0 && strncmp(error + length, ": ", 2) == 0) error += length + 2;
    return CannotLoad(argv0, error);
  }
  using TMain = int (*)(int, char**);
  auto entry = reinterpret_cast<TMain>(dlsym(module, "tolvane_module_main"));
  if (!entry) return CannotLoad(argv0, "the runtime has no entry point");
  return entry(argc, argv);
}
