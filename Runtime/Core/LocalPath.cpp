#include "Runtime/Core/LocalPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "Shared/Core/StrUtils.h"

namespace tolvane {

namespace {

// Nobody but the reader (or root) can have put or changed what lies at this resolved path: each
// part belongs to the reader or root and only its owner (or the reader's or root's group) may
// write to it. A folder above the one holding the target may be writable by everyone when its
// sticky bit is set (as /tmp is): nobody else can then replace the reader's folders in it.
bool OnlyReaderCouldWrite(const std::filesystem::path& resolved, uid_t reader, gid_t readerGroup) {
  std::filesystem::path walked;
  const std::filesystem::path holder = resolved.parent_path();
  for (const auto& part : resolved) {
    walked /= part;
    struct stat st;
    if (stat(walked.c_str(), &st) != 0) return false;
    if (st.st_uid != reader && st.st_uid != 0) return false;
    const bool othersWrite =
        (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != readerGroup && st.st_gid != 0);
    const bool sharedAbove = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) && walked != holder && walked != resolved;
    if (othersWrite && !sharedAbove) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> FindBesideProgram(const std::string& programDir,
                                             const std::string& relativePath) {
  return FindBesideProgram(programDir, relativePath, geteuid(), getegid());
}

std::optional<std::string> FindBesideProgram(const std::string& programDir,
                                             const std::string& relativePath, uid_t reader,
                                             gid_t readerGroup) {
  namespace fs = std::filesystem;
  for (const std::string& part : TStrUtils::ExplodeStrings("/", relativePath)) {
    if (part == "..") return std::nullopt;
  }
  std::string local = programDir;
  if (!local.empty() && local.back() != '/') local += '/';
  local += relativePath;
  std::error_code ec;
  const fs::path base = fs::canonical(programDir, ec);
  if (ec) return std::nullopt;
  const fs::path target = fs::canonical(local, ec);  // fails when nothing exists there
  if (ec) return std::nullopt;
  // Component-wise: /opt/book2 is not inside /opt/book.
  auto b = base.begin(), t = target.begin();
  for (; b != base.end(); ++b, ++t) {
    if (t == target.end() || *b != *t) return std::nullopt;
  }
  if (!OnlyReaderCouldWrite(target, reader, readerGroup)) return std::nullopt;
  return local;
}

}  // namespace tolvane
