#include "Shared/Ui/Browser/WebsiteData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Shared/Ui/Shell/GObjectPtr.h"

namespace tolvane {
namespace {

constexpr char kProgramFolder[] = "tolvane";
constexpr char kNoFolder[] = "/dev/null";

// Makes path a folder of this user's that nobody else can enter: created 0700 when missing; a
// symbolic link, anything but a folder, or a folder of another user is refused (someone could
// read or plant the reader's data there). "" when it is fit, else why not.
std::string PrivateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return path + ": " + std::strerror(errno);
  // Opened without following a link, so that the checks and the mode change are on the folder
  // itself and not on whatever a link put there meanwhile points at.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return path + (errno == ELOOP || errno == ENOTDIR ? ": not a folder (a link or a file)" : std::string(": ") + std::strerror(errno));
  struct stat st {};
  std::string why;
  if (fstat(fd, &st) != 0) why = path + ": " + std::strerror(errno);
  else if (st.st_uid != geteuid()) why = path + ": belongs to another user";
  else if ((st.st_mode & 077) != 0 && fchmod(fd, 0700) != 0) why = path + ": " + std::strerror(errno);
  close(fd);
  return why;
}

}  // namespace

bool TWebsiteData::UseFolder(const std::string& identity) {
  FFolder.clear();
  const std::string base = g_get_user_data_dir();  // $XDG_DATA_HOME, else ~/.local/share
  // The data home itself may be missing on a fresh account; it is the reader's, so only made.
  if (g_mkdir_with_parents(base.c_str(), 0700) != 0) {
    std::fprintf(stderr, "tolvane-runtime: cannot keep this publication's data (%s: %s); nothing is kept after this run\n",
                 base.c_str(), std::strerror(errno));
    return false;
  }
  const std::string program = base + "/" + kProgramFolder;
  const std::string folder = program + "/" + identity;
  for (const std::string& path : {program, folder}) {
    const std::string why = PrivateFolder(path);
    if (!why.empty()) {
      std::fprintf(stderr, "tolvane-runtime: cannot keep this publication's data (%s); nothing is kept after this run\n",
                   why.c_str());
      return false;
    }
  }
  FFolder = folder + "/";
  return true;
}

WebKitWebContext* TWebsiteData::NewContext() {
  if (FFolder.empty()) return webkit_web_context_new_ephemeral();
  const std::string data = FFolder + "data", cache = FFolder + "cache";
  // The engine's HTTP disk cache goes below a path that can never be a folder, so it never
  // starts: neither the publication's pages nor the web pages its reader opens are written to
  // disk, whatever the cache model.
  TGObjectPtr<WebKitWebsiteDataManager> manager = TGObjectPtr<WebKitWebsiteDataManager>::Adopt(
      webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
                                      "disk-cache-directory", kNoFolder, nullptr));
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager.Get());
  // Foreign pages keep their cookies between runs too, in the publication's own folder.
  const std::string cookies = FFolder + "cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context), cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return context;
}

}  // namespace tolvane
