// POSIX (Linux): a replaced list's extended attributes, access control list, owner and mode,
// carried over to the new list.

#include "platform/posix/attributes.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace tamrisk::platform::posix {

namespace {

// The access control list is an extended attribute of its own name.
constexpr char kAccessAcl[] = "system.posix_acl_access";

// The value of the attribute `name` of `path`; false when it cannot be read.
bool ReadAttribute(const char* path, const char* name, std::vector<char>& value) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = lgetxattr(path, name, nullptr, 0);
    if (size < 0) {
      return false;
    }
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = lgetxattr(path, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) {
      return false;
    }
  }
  return false;
}

// Copies every extended attribute of `path` that the process may set onto `fd`, the access
// control list among them; a new file that inherited a list from its folder loses it when
// `path` has none.
void CopyAttributes(const char* path, int fd) {
  std::vector<char> names;
  const ssize_t size = llistxattr(path, nullptr, 0);
  if (size > 0) {
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = llistxattr(path, names.data(), names.size());
    names.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  bool hadAcl = false;
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    at += std::string_view(name).size() + 1;
    hadAcl = hadAcl || std::string_view(name) == kAccessAcl;
    if (ReadAttribute(path, name, value)) {
      // Refused (a trusted or security attribute without the privilege), or not held by the
      // new file's file system: the new list goes without it.
      [[maybe_unused]] const int ignored = fsetxattr(fd, name, value.data(), value.size(), 0);
    }
  }
  if (!hadAcl) {
    [[maybe_unused]] const int ignored = fremovexattr(fd, kAccessAcl);
  }
}

}  // namespace

int CarryOver(const TListTarget& target, int fd) {
  if (!target.exists) {
    return 0;  // a new list keeps the mode it was created with
  }
  if (target.regular) {
    CopyAttributes(target.path.c_str(), fd);
    struct stat mine;
    if (fstat(fd, &mine) != 0) {
      return errno;
    }
    if ((mine.st_uid != target.uid || mine.st_gid != target.gid) &&
        fchown(fd, target.uid, target.gid) != 0) {
      // A user's list replaced by root stays the user's; one replaced by another user could
      // not (EINVAL: an owner the process's namespace cannot name).
      return errno == EINVAL ? EPERM : errno;
    }
  }
  return fchmod(fd, target.mode) == 0 ? 0 : errno;
}

}  // namespace tamrisk::platform::posix
