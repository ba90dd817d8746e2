#include "Shared/Ui/Bridge/ExtensionInstaller.h"

#include <glib/gstdio.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "Shared/Core/TemporalFiles.h"
#include "Shared/Ui/Shell/Application.h"
#include "Shared/Ui/Shell/GObjectPtr.h"
#include "Shared/Ui/Shell/GlobalMainForm.h"
#include "Shared/Ui/Shell/SignalConnect.h"
#include "Shared/Ui/Shell/SysUtils.h"

// The resource bundle that holds the extension (built from the extension's own target).
extern "C" GResource* tolvane_bridge_get_resource(void);

namespace tolvane {

namespace {

constexpr char kResourcePath[] = "/org/tolvane/bridge/libtolvane-bridge.so";
constexpr char kFileName[] = "libtolvane-bridge.so";

std::vector<std::string>& CommandLineStore() {
  static std::vector<std::string> line;
  return line;
}

std::string& DirectoryStore() {
  static std::string dir;
  return dir;
}

std::string WriteExtension() {
  TGErrorPtr error;
  GError* raw = nullptr;
  const TGBytesPtr bytes(g_resource_lookup_data(tolvane_bridge_get_resource(), kResourcePath,
                                                G_RESOURCE_LOOKUP_FLAGS_NONE, &raw));
  error.reset(raw);
  if (!bytes) return {};
  // The engine maps the extension as code: a folder on a noexec file system cannot serve.
  const std::string parent = TSysUtils::GetRunnableDir();
  if (parent.empty()) {
    TSysUtils::TellNothingCanRun();
    return {};
  }
  // mkdtemp: a new folder of a random name, mode 0700.
  TGCharPtr dir(g_strdup((parent + "tolvane-XXXXXX").c_str()));
  if (!g_mkdtemp(dir.get())) return {};
  TGCharPtr file(g_build_filename(dir.get(), kFileName, nullptr));
  gsize size = 0;
  const auto* data = static_cast<const gchar*>(g_bytes_get_data(bytes.get(), &size));
  raw = nullptr;
  if (!g_file_set_contents(file.get(), data, static_cast<gssize>(size), &raw)) {
    error.reset(raw);
    g_rmdir(dir.get());
    return {};
  }
  // Listed in the journal, so that a run that dies does not leave it behind.
  if (TemporalFiles) TemporalFiles->AddFolder(dir.get());
  return dir.get();
}

// Command-line text as page script reads it (UTF-8): an argument that is not UTF-8 is read in
// the locale's encoding when the locale has another one, else as Latin-1, where every byte is a
// character, so nothing is ever lost or left empty.
std::string ArgumentText(const std::string& arg) {
  if (g_utf8_validate(arg.data(), static_cast<gssize>(arg.size()), nullptr)) return arg;
  const char* charset = nullptr;
  if (!g_get_charset(&charset)) {
    gsize written = 0;
    const TGCharPtr converted(g_locale_to_utf8(arg.data(), static_cast<gssize>(arg.size()), nullptr, &written, nullptr));
    if (converted) return std::string(converted.get(), written);
  }
  gsize written = 0;
  const TGCharPtr latin1(g_convert(arg.data(), static_cast<gssize>(arg.size()), "UTF-8", "ISO-8859-1", nullptr, &written, nullptr));
  return latin1 ? std::string(latin1.get(), written) : std::string();
}

std::string& CookieFileStore() {
  static std::string file;
  return file;
}

GVariant* InitializationData() {
  GVariantBuilder line;
  g_variant_builder_init(&line, G_VARIANT_TYPE("aay"));
  for (const std::string& item : CommandLineStore()) {
    g_variant_builder_add_value(&line, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, item.data(), item.size(), 1));
  }
  const bool isRuntime = GlobalMainForm && GlobalMainForm->IsRuntime();
  const std::string& cookies = CookieFileStore();
  return g_variant_new("(aayb@ay)", &line, isRuntime,
                       g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, cookies.data(), cookies.size(), 1));
}

}  // namespace

void TExtensionInstaller::SetCommandLine(std::string exePath, std::vector<std::string> params) {
  std::vector<std::string>& line = CommandLineStore();
  line.clear();
  line.push_back(ArgumentText(exePath));
  for (const std::string& p : params) line.push_back(ArgumentText(p));
}

const std::vector<std::string>& TExtensionInstaller::CommandLine() { return CommandLineStore(); }

const std::string& TExtensionInstaller::Directory() {
  static const bool written = [] {
    DirectoryStore() = WriteExtension();
    if (DirectoryStore().empty()) {
      std::fprintf(stderr, "tolvane-runtime: cannot write the page scripting extension\n");
    }
    // The folder goes at the latest when the process exits normally.
    std::atexit(+[] { Remove(); });
    return true;
  }();
  (void)written;
  return DirectoryStore();
}

void TExtensionInstaller::SetCookieFile(std::string file) { CookieFileStore() = std::move(file); }

void TExtensionInstaller::Install(WebKitWebContext* context) {
  // Each new web process gets the command line and the host's kind as they are at its start:
  // the first one starts when the first page loads, after the main window exists.
  Connect<&TExtensionInstaller::InitializeWebExtensions>(context, "initialize-web-extensions");
}

void TExtensionInstaller::InitializeWebExtensions(WebKitWebContext* context) {
  const std::string& dir = Directory();
  if (dir.empty()) return;
  webkit_web_context_set_web_extensions_directory(context, dir.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context, InitializationData());
}

void TExtensionInstaller::Remove() {
  std::string& dir = DirectoryStore();
  if (dir.empty()) return;
  TGCharPtr file(g_build_filename(dir.c_str(), kFileName, nullptr));
  g_unlink(file.get());
  g_rmdir(dir.c_str());
  dir.clear();
}

}  // namespace tolvane
