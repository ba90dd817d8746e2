#include "Shared/Ui/Shell/SysUtils.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <gdk/gdk.h>
#include <gio/gio.h>
#include <pango/pangocairo.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "Shared/Core/FileKinds.h"
#include "Shared/Core/ProgramFile.h"
#include "Shared/Core/StrUtils.h"
#include "Shared/Core/TemporalFiles.h"
#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Shell/GObjectPtr.h"
#include "Shared/Ui/Shell/GlobalMainForm.h"

namespace tolvane {

namespace {

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string SpecialDir(GUserDirectory directory) {
  const char* dir = g_get_user_special_dir(directory);
  return WithSlash(dir ? dir : "");
}

// The first bytes of a regular file, enough to tell a native program.
std::string FileStart(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  char buffer[4];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

void NoteProcess(const std::string& path, pid_t pid) {
  if (TemporalFiles) TemporalFiles->AddProcess(path, pid);
}

// A native program runs directly, with args split as a shell would split them (no shell runs
// them). The child is reaped when it ends, so that it never lingers as a zombie. False with
// error set when it could not start.
bool StartProgram(const std::string& path, const std::vector<std::string>& args, std::string& error) {
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  GPid pid = 0;
  GError* raw_error = nullptr;
  if (!g_spawn_async(nullptr, raw.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                     &pid, &raw_error)) {
    const TGErrorPtr owned(raw_error);
    error = raw_error ? raw_error->message : "cannot start the program";
    return false;
  }
  g_child_watch_add(
      pid, +[](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
  NoteProcess(path, pid);
  return true;
}

// The desktop's default handler, as "gio open" picks it.
TShellResult OpenWithDefaultHandler(const std::string& path) {
  auto file = TGObjectPtr<GFile>::Adopt(g_file_new_for_path(path.c_str()));
  GError* raw = nullptr;
  auto handler = TGObjectPtr<GAppInfo>::Adopt(g_file_query_default_handler(file.Get(), nullptr, &raw));
  TGErrorPtr error(raw);
  if (!handler) return {false, raw ? raw->message : "no program opens this file"};
  TGObjectPtr<GAppLaunchContext> context;
  if (GdkDisplay* display = gdk_display_get_default()) {
    context = TGObjectPtr<GAppLaunchContext>::Adopt(
        G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
  } else {
    context = TGObjectPtr<GAppLaunchContext>::Adopt(g_app_launch_context_new());
  }
  // The handler's process uses the file while it runs: a temporary copy must outlive it.
  std::string noted = path;
  const gulong launched = g_signal_connect(
      context.Get(), "launched",
      G_CALLBACK(+[](GAppLaunchContext*, GAppInfo*, GVariant* data, gpointer p) {
        gint32 pid = 0;
        if (data && g_variant_lookup(data, "pid", "i", &pid)) {
          NoteProcess(*static_cast<std::string*>(p), pid);
        }
      }),
      &noted);
  GList files{file.Get(), nullptr, nullptr};
  raw = nullptr;
  const bool started = g_app_info_launch(handler.Get(), &files, context.Get(), &raw);
  error.reset(raw);
  g_signal_handler_disconnect(context.Get(), launched);
  if (started) return {true, {}};
  return {false, raw ? raw->message : "the program for this file did not start"};
}

}  // namespace

void TSysUtils::RestartApplication() {
  const std::string self = ProgramFilePath();
  // A copy that cannot start leaves this one closing all the same: the reader asked to restart.
  if (!self.empty()) static_cast<void>(ShellOpen(self, ""));
  if (GlobalMainForm) GlobalMainForm->Close();
}

// The desktop watches its application folders and the MIME database itself (GIO's app-info
// monitor), so a changed association is seen without being announced.
void TSysUtils::RefreshSystemIcons() {}

std::string TSysUtils::GetTemporalDir() { return WithSlash(g_get_tmp_dir()); }

namespace {

// The session's own folder, a memory-backed file system of this user alone, ending in "/"; ""
// when it is not set or not this user's own.
std::string SessionRuntimeDir() {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime || *runtime != '/') return {};
  struct stat st;
  if (stat(runtime, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077)) return {};
  return WithSlash(runtime);
}

std::string CacheDir() {
  const TGCharPtr cache(g_build_filename(g_get_user_cache_dir(), "tolvane", nullptr));
  return WithSlash(cache.get());
}

}  // namespace

std::vector<std::string> TSysUtils::RunnableDirs() {
  std::vector<std::string> dirs{GetTemporalDir()};
  if (std::string runtime = SessionRuntimeDir(); !runtime.empty()) dirs.push_back(std::move(runtime));
  dirs.push_back(CacheDir());
  return dirs;
}

std::string TSysUtils::JournalDir() {
  if (const std::string runtime = SessionRuntimeDir(); !runtime.empty()) {
    if (TTemporalFiles::MakePrivateDir(runtime + "tolvane/")) return runtime + "tolvane/";
  }
  const std::string cache = CacheDir();
  g_mkdir_with_parents(cache.c_str(), 0700);
  if (TTemporalFiles::MakePrivateDir(cache + "journals/")) return cache + "journals/";
  return {};
}

std::string TSysUtils::GetRunnableDir() {
  const std::vector<std::string> dirs = RunnableDirs();
  std::string dir = TTemporalFiles::FirstRunnableDir({dirs.begin(), dirs.end() - 1});
  if (!dir.empty()) return dir;
  // The cache folder is made only when the places before it cannot run programs.
  g_mkdir_with_parents(dirs.back().c_str(), 0700);
  return TTemporalFiles::FirstRunnableDir({dirs.back()});
}

void TSysUtils::TellNothingCanRun() {
  static bool told = false;
  if (told) return;
  told = true;
  // Shown from the main loop: callers may be inside an engine signal.
  g_idle_add(
      +[](gpointer) -> gboolean {
        TApplication::MessageBox(GlobalMainForm ? GlobalMainForm->Window() : nullptr,
                                 "No folder of this system lets programs run (the temporary folder is "
                                 "mounted noexec): the publication's scripting functions and the "
                                 "programs it starts are not available.");
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

std::string TSysUtils::GetComputerNetName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string TSysUtils::GetUserFromWindows() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_name || !*found->pw_name) {
    return "Unknown";
  }
  return found->pw_name;
}

std::string TSysUtils::GetUserDesktopDirPath() { return SpecialDir(G_USER_DIRECTORY_DESKTOP); }
std::string TSysUtils::GetUserDocumentsDirPath() { return SpecialDir(G_USER_DIRECTORY_DOCUMENTS); }
// Where programs keep the user's data: $XDG_DATA_HOME (~/.local/share).
std::string TSysUtils::GetUserAppDataDirPath() { return WithSlash(g_get_user_data_dir()); }

std::string TSysUtils::GetParentDirPath(const std::string& path) {
  // Lexical, as the full-path rules are: "..", "." and doubled slashes resolved, links not.
  std::string start = path;
  while (start.size() > 1 && start.back() == '/') start.pop_back();
  if (start == "/") start.clear();  // the root is its own parent
  const TGCharPtr parent(g_canonicalize_filename((start + "/..").c_str(), nullptr));
  return WithSlash(parent ? parent.get() : "");
}

void TSysUtils::RemoveUTFBoomFromFile(const std::string& filePath) {
  const int fd = open(filePath.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot open \"" + filePath + "\"");
  }
  struct TCloser {
    int Fd;
    ~TCloser() { close(Fd); }
  } closer{fd};
  const auto fail = [&](const char* what) {
    throw std::system_error(errno, std::generic_category(), std::string(what) + " \"" + filePath + "\"");
  };
  // Writers elsewhere must not change the file while it is rewritten.
  if (lockf(fd, F_LOCK, 0) != 0) fail("cannot lock");
  unsigned char head[3];
  const ssize_t n = pread(fd, head, sizeof head, 0);
  if (n < 0) fail("cannot read");
  if (n < 3) throw std::runtime_error("Read beyond end of file: \"" + filePath + "\"");
  if (head[0] != 0xEF || head[1] != 0xBB || head[2] != 0xBF) return;
  std::string rest;
  char buffer[65536];
  for (off_t at = 3;;) {
    const ssize_t got = pread(fd, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("cannot read");
    if (got == 0) break;
    rest.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  for (std::size_t done = 0; done < rest.size();) {
    const ssize_t put = pwrite(fd, rest.data() + done, rest.size() - done, static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) fail("cannot write");
    done += static_cast<std::size_t>(put);
  }
  if (ftruncate(fd, static_cast<off_t>(rest.size())) != 0) fail("cannot shorten");
}

std::int64_t TSysUtils::GetSizeOfFile(const std::string& filePath) {
  namespace fs = std::filesystem;
  const auto sizeOf = [](const std::string& path) -> std::int64_t {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return S_ISDIR(st.st_mode) ? 0 : static_cast<std::int64_t>(st.st_size);
  };
  const std::size_t slash = filePath.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : filePath.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? filePath : filePath.substr(slash + 1);
  if (name.find_first_of("*?") == std::string::npos) return sizeOf(filePath);
  // Wildcards in the last part: the first matching entry in name order ("*" and "?" only; a
  // leading dot is matched like any other character).
  std::vector<std::string> matches;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    std::string pattern;
    for (char c : name) {
      if (c == '[' || c == ']' || c == '\\') pattern += '\\';
      pattern += c;
    }
    if (fnmatch(pattern.c_str(), entry.c_str(), 0) == 0) matches.push_back(entry);
  }
  if (matches.empty()) return -1;
  return sizeOf((slash == std::string::npos ? std::string() : dir) + *std::min_element(matches.begin(), matches.end()));
}

int TSysUtils::TrueFontWidth(const PangoFontDescription* font, const std::string& str) {
  // The screen's own resolution and font options where there is a display.
  TGObjectPtr<PangoContext> context;
  if (GdkScreen* screen = gdk_screen_get_default()) {
    context = TGObjectPtr<PangoContext>::Adopt(gdk_pango_context_get_for_screen(screen));
  } else {
    context = TGObjectPtr<PangoContext>::Adopt(pango_font_map_create_context(pango_cairo_font_map_get_default()));
  }
  auto layout = TGObjectPtr<PangoLayout>::Adopt(pango_layout_new(context.Get()));
  if (font) pango_layout_set_font_description(layout.Get(), font);
  pango_layout_set_text(layout.Get(), str.data(), static_cast<int>(str.size()));
  int width = 0;
  pango_layout_get_pixel_size(layout.Get(), &width, nullptr);
  return width;
}

bool TSysUtils::IsValidFilePath(const std::string& fileName) {
  if (fileName.empty() || fileName.find('\0') != std::string::npos) return false;
  // One leading "/" (an absolute path) and one trailing "/" (a folder) name no part.
  std::size_t begin = fileName.front() == '/' ? 1 : 0;
  std::size_t end = fileName.size();
  if (end > begin && fileName.back() == '/') --end;
  if (begin >= end) return begin == 1;  // "/" itself
  const TArrayStrings parts = TStrUtils::ExplodeStrings("/", fileName.substr(begin, end - begin));
  std::string prefix = begin ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.empty() || part.size() > NAME_MAX) return false;
    prefix += part;
    // Every part before the last names a folder; an existing file there cannot be one.
    struct stat st;
    if (i + 1 < parts.size() && stat(prefix.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return false;
    prefix += '/';
  }
  // A trailing "/" asks for a folder as well.
  struct stat st;
  return end == fileName.size() || stat(fileName.substr(0, end).c_str(), &st) != 0 || S_ISDIR(st.st_mode);
}

TShellResult TSysUtils::ShellOpen(const std::string& path, const std::string& args) {
  if (path.empty()) return {false, "no file named"};
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {false, g_strerror(errno)};
  if (S_ISREG(st.st_mode) && IsNativeProgram(FileStart(path))) {
    std::vector<std::string> argv;
    if (!args.empty()) {
      gchar** parsed = nullptr;
      GError* raw = nullptr;
      if (!g_shell_parse_argv(args.c_str(), nullptr, &parsed, &raw)) {
        const TGErrorPtr error(raw);
        return {false, raw ? raw->message : "malformed parameters"};
      }
      for (gchar** a = parsed; *a; ++a) argv.emplace_back(*a);
      g_strfreev(parsed);
    }
    std::string startError;
    if (StartProgram(path, argv, startError)) return {true, {}};
    // A program without its run bit (a saved one) or on a noexec mount: the desktop may still
    // open it. When nothing does, why the program did not start is the reason to show.
    TShellResult handled = OpenWithDefaultHandler(path);
    if (!handled) handled.Error = startError;
    return handled;
  }
  return OpenWithDefaultHandler(path);
}

}  // namespace tolvane
