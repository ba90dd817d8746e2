#include "Runtime/Core/FolderStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <numeric>
#include <system_error>

#include "Shared/Core/TextRules.h"
#include "Shared/Core/Utf.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Both paths must be canonical. The separator is required, so "/a/site" contains "/a/site/x" but
// neither "/a/site2/x" nor itself; an empty path is outside too.
bool Inside(const std::string& folder, const std::string& path) {
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Where files really are, as std::filesystem::canonical says: a file that is no link is its
// folder's real path and its own name, and each folder is resolved once, so that a site of tens
// of thousands of files costs one look at each file rather than one at every folder on its path.
class TRealPaths {
public:
  // link: false when the caller has just seen that path is no symbolic link (a walk's listing
  // says so), which spares a look at each of tens of thousands of files.
  std::string Of(const std::string& path, std::error_code& ec, bool link = true) {
    ec.clear();
    const std::size_t slash = path.rfind('/');
    struct stat st {};
    if (slash == std::string::npos || slash == 0 || (link && (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)))) {
      return fs::canonical(path, ec).string();
    }
    const std::string name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return fs::canonical(path, ec).string();
    const std::string folder = path.substr(0, slash);
    auto it = FFolders.find(folder);
    if (it == FFolders.end()) {
      std::error_code folderError;
      std::string real = fs::canonical(folder, folderError).string();
      if (folderError) return fs::canonical(path, ec).string();
      it = FFolders.emplace(folder, std::move(real)).first;
    }
    return (it->second == "/" ? "" : it->second) + "/" + name;
  }

private:
  std::unordered_map<std::string, std::string> FFolders;  // as written -> real
};

// Where an open file really is: links resolved, so a link swapped in after the scan is caught.
std::string RealPathOf(int fd) {
  std::error_code ec;
  // On failure the path is empty, which Inside refuses.
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

// The file opened once: readings on any thread take their bytes with pread, so they do not
// share a file position.
class TFileReader final : public TEntryReader {
public:
  // Takes over fd, which the destructor closes; a copy would close it twice.
  TFileReader(int fd, std::uint64_t size) : FFd(fd), FSize(size) {}
  ~TFileReader() override { ::close(FFd); }
  TFileReader(const TFileReader&) = delete;
  TFileReader& operator=(const TFileReader&) = delete;

  std::uint64_t StatedSize() const override { return FSize; }
  std::optional<std::uint64_t> Length() const override { return FSize; }

  // Sends what lies between offset and the size seen at opening: 100000 bytes go out as at most
  // 65536 and then the rest. An offset at or past the end gives Ok without calling sink.
  TExtractResult ReadFrom(std::uint64_t offset, const TChunkSink& sink) const override {
    constexpr std::size_t kChunk = std::size_t{1} << 16;
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kChunk]);
    if (!buffer) return TExtractResult::Damaged;
    for (std::uint64_t at = offset; at < FSize;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, FSize - at));
      const ssize_t n = ::pread(FFd, buffer.get(), want, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return TExtractResult::Damaged;  // an error, or the file was cut short
      sink({buffer.get(), static_cast<std::size_t>(n)});
      at += static_cast<std::uint64_t>(n);
    }
    return TExtractResult::Ok;
  }

private:
  const int FFd;
  const std::uint64_t FSize;
};

}  // namespace

TOpenResult TFolderStore::Open(const std::string& folder, const std::string& root) {
  const TOpenResult opened = SetFolder(folder, root);
  return opened.IsOk() ? Rescan() : opened;
}

TOpenResult TFolderStore::Rescan() {
  std::vector<std::string> names, paths;
  std::error_code ec;
  fs::recursive_directory_iterator it(FFolder, ec), end;
  if (ec) return TOpenResult::Failed("cannot read " + FFolder + ": " + ec.message());
  for (; it != end; it.increment(ec)) {
    if (ec) return TOpenResult::Failed("cannot read " + FFolder + ": " + ec.message());
    std::error_code statError;
    // Links to folders are not followed (as when packing); a link to a file counts only when
    // the file is inside the folder.
    if (!it->is_regular_file(statError)) continue;
    if (it->is_symlink(statError)) {
      const fs::path target = fs::canonical(it->path(), statError);
      if (statError || !Inside(FFolder, target.string())) continue;
    }
    const std::string relative = it->path().lexically_relative(FFolder).generic_string();
    if (!utf::IsValidUtf8(relative)) continue;  // the packer refuses such a name
    names.push_back(FRoot + "/" + relative);
    paths.push_back(it->path().string());
  }
  // The packer's order (byte order of the names), which decides the later of two matches.
  std::vector<std::size_t> order(names.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  ClearList();
  for (std::size_t i : order) Append(std::move(names[i]), std::move(paths[i]), std::string());
  return TOpenResult::Ok();
}

TOpenResult TFolderStore::Open(const std::string& folder, const std::string& root, const std::vector<TPreviewFile>& files) {
  const TOpenResult opened = SetFolder(folder, root);
  if (opened.IsOk()) UseFiles(files);
  return opened;
}

TOpenResult TFolderStore::SetFolder(const std::string& folder, const std::string& root) {
  ClearList();
  std::error_code ec;
  const fs::path canonical = fs::canonical(folder, ec);
  if (ec) return TOpenResult::Failed("cannot read " + folder + ": " + ec.message());
  if (!fs::is_directory(canonical, ec)) return TOpenResult::Failed("cannot read " + folder + ": not a folder");
  FFolder = canonical.string();
  FRoot = root;
  return TOpenResult::Ok();
}

void TFolderStore::UseFiles(const std::vector<TPreviewFile>& files) {
  std::vector<std::size_t> order(files.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return files[a].Name < files[b].Name; });
  ClearList();
  TRealPaths reals;
  for (std::size_t i : order) {
    std::error_code ec;
    const std::string real = reals.Of(files[i].Path, ec, files[i].Link);
    Append(files[i].Name, files[i].Path, ec || Inside(FFolder, real) ? std::string() : real);
  }
}

void TFolderStore::ClearList() {
  FNames.clear();
  FPaths.clear();
  FAllowed.clear();
  FIndex.clear();
  FExact.clear();
}

// In the packer's order: a later name of the same spelling (or letter case) is the one found.
void TFolderStore::Append(std::string name, std::string path, std::string allowed) {
  const int index = static_cast<int>(FNames.size());
  FIndex[AsciiLower(name)] = index;
  FExact[name] = index;
  FNames.push_back(std::move(name));
  FPaths.push_back(std::move(path));
  FAllowed.push_back(std::move(allowed));
}

bool TFolderStore::MayRead(int index, int fd) const {
  const std::string real = RealPathOf(fd);
  const std::string& allowed = FAllowed[static_cast<std::size_t>(index)];
  return Inside(FFolder, real) || (!allowed.empty() && real == allowed);
}

const std::string& TFolderStore::Name(int index) const {
  static const std::string kNone;
  return index >= 0 && index < Count() ? FNames[static_cast<std::size_t>(index)] : kNone;
}

int TFolderStore::FindFile(std::string_view name) const {
  try {
    if (const auto exact = FExact.find(std::string(name)); exact != FExact.end()) return exact->second;
    const auto found = FIndex.find(AsciiLower(name));
    return found == FIndex.end() ? -1 : found->second;
  } catch (...) {
    return -1;  // out of memory for the lowered copy
  }
}

TExtractResult TFolderStore::Extract(int index, TMemoryStream& stream) const {
  if (index < 0 || index >= Count()) return TExtractResult::Absent;
  const int fd = ::open(FPaths[static_cast<std::size_t>(index)].c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? TExtractResult::Absent : TExtractResult::Damaged;
  struct TClose {
    int Fd;
    ~TClose() { ::close(Fd); }
  } closer{fd};
  if (!MayRead(index, fd)) return TExtractResult::Damaged;
  try {
    char buffer[1 << 16];
    bool any = false;
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return TExtractResult::Damaged;
      }
      if (n == 0) break;
      any = true;
      stream.Write(buffer, static_cast<std::size_t>(n));
    }
    return any ? TExtractResult::Ok : TExtractResult::Empty;
  } catch (...) {
    return TExtractResult::Damaged;  // out of memory
  }
}

std::unique_ptr<TEntryReader> TFolderStore::OpenReader(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  const int fd = ::open(FPaths[static_cast<std::size_t>(index)].c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (!MayRead(index, fd) || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) {
    ::close(fd);
    return nullptr;
  }
  try {
    return std::make_unique<TFileReader>(fd, static_cast<std::uint64_t>(st.st_size));
  } catch (...) {
    ::close(fd);
    return nullptr;
  }
}

}  // namespace tolvane
