#include "Runtime/Core/LocalPath.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "Shared/Core/StrUtils.h"

namespace tolvane {

namespace {

struct TAclFree {
  void operator()(void* p) const { acl_free(p); }
};

// Whether an access control list on path lets a user or group other than the reader's, or
// root's, write to it (beyond the mode's bits: "setfacl -m u:someone:rwx"). A file system
// without such lists has none; a list that cannot be read vouches for nothing.
bool AclLetsOthersWrite(const char* path, uid_t reader, gid_t readerGroup) {
  const std::unique_ptr<void, TAclFree> acl(acl_get_file(path, ACL_TYPE_ACCESS));
  if (!acl) return errno != ENOTSUP && errno != ENOSYS;
  const auto writes = [](acl_entry_t entry) {
    acl_permset_t perms = nullptr;
    return acl_get_permset(entry, &perms) == 0 && acl_get_perm(perms, ACL_WRITE) == 1;
  };
  bool maskWrites = true;  // a list with named entries always has a mask; none, nothing to limit
  bool namedWrites = false;
  acl_entry_t entry = nullptr;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(static_cast<acl_t>(acl.get()), which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    if (acl_get_tag_type(entry, &tag) != 0) return true;
    if (tag == ACL_MASK) {
      maskWrites = writes(entry);
    } else if (tag == ACL_USER || tag == ACL_GROUP) {
      const std::unique_ptr<void, TAclFree> qualifier(acl_get_qualifier(entry));
      if (!qualifier) return true;
      // uid_t and gid_t are both 32-bit IDs; root's is 0 in either.
      const id_t id = tag == ACL_USER ? *static_cast<uid_t*>(qualifier.get()) : *static_cast<gid_t*>(qualifier.get());
      const bool ours = id == 0 || id == (tag == ACL_USER ? reader : readerGroup);
      if (!ours && writes(entry)) namedWrites = true;
    }
  }
  return namedWrites && maskWrites;
}

// Nobody but the reader (or root) can have put or changed what lies at this resolved path: each
// part belongs to the reader or root and only its owner (or the reader's or root's group) may
// write to it, by its mode or by an access control list. A folder above the one holding the
// target may be writable by everyone when its sticky bit is set (as /tmp is): nobody else can
// then replace the reader's folders in it.
bool OnlyReaderCouldWrite(const std::filesystem::path& resolved, uid_t reader, gid_t readerGroup) {
  std::filesystem::path walked;
  const std::filesystem::path holder = resolved.parent_path();
  for (const auto& part : resolved) {
    walked /= part;
    struct stat st;
    if (stat(walked.c_str(), &st) != 0) return false;
    if (st.st_uid != reader && st.st_uid != 0) return false;
    const bool othersWrite = (st.st_mode & S_IWOTH) ||
                             ((st.st_mode & S_IWGRP) && st.st_gid != readerGroup && st.st_gid != 0) ||
                             AclLetsOthersWrite(walked.c_str(), reader, readerGroup);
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
