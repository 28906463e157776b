// POSIX (Linux): a replaced list's extended attributes, access control list, owner and mode,
// read from the old list's descriptor and set on the new list's.

#include "platform/posix/list/attributes.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/posix/errors.h"
#include "platform/posix/list/cleanup_signals.h"
#include "platform/posix/list/new_file.h"

namespace tamrisk::platform::posix {

namespace {

// The access control list is an extended attribute of its own name.
constexpr char kAccessAcl[] = "system.posix_acl_access";

// Reads the value of the attribute `name` of `fd`. Returns it, or ENODATA when it has none, or
// the errno of the failure.
TSysResult<std::vector<char>> ReadAttribute(int fd, const char* name) {
  std::vector<char> value;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size < 0) {
      return {.code = errno};
    }
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return {std::move(value)};
    }
    if (errno != ERANGE) {
      return {.code = errno};
    }
  }
  return {.code = ERANGE};  // it keeps growing between the reads
}

// Whether a failure to read or set an attribute, `err`, is one that lets the attribute go: the
// process may not, or the file system holds no attribute of its kind.
bool LetsItGo(int err) {
  return err == EACCES || err == EPERM || err == ENOTSUP || err == EOPNOTSUPP;
}

// Reads the names of the attributes of `fd`, each ended by a zero. Returns them, or the errno
// of the failure (E2BIG when they do not fit one read).
TSysResult<std::vector<char>> ReadNames(int fd) {
  std::vector<char> names;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size <= 0) {
      return {.code = size == 0 || errno == ENOTSUP ? 0 : errno};
    }
    names.resize(static_cast<std::size_t>(size));
    const ssize_t got = flistxattr(fd, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<std::size_t>(got));
      return {std::move(names)};
    }
    if (errno != ERANGE) {
      return {.code = errno};
    }
  }
  return {.code = ERANGE};
}

}  // namespace

TSysResult<TCarried> ReadCarried(int fd) {
  TCarried carried;
  // What cannot be told whole sends the list in place; a failure of the system fails the run.
  const auto tooLarge = [](int err) { return err == ERANGE || err == E2BIG; };
  const auto notWhole = [&](int err) {
    return tooLarge(err) ? TSysResult<TCarried>{std::move(carried)}
                         : TSysResult<TCarried>{.code = err};
  };
  // The access control list first, by its name: it decides who may read the list.
  TSysResult<std::vector<char>> acl = ReadAttribute(fd, kAccessAcl);
  switch (acl.code) {
    case 0:
      carried.acl = true;
      carried.attributes.push_back({kAccessAcl, std::move(acl.value)});
      break;
    case ENODATA:
    case ENOTSUP:
      carried.acl = false;
      break;
    case EACCES:  // who may read the list cannot be known: a new file could be more open
    case EPERM:
      return {std::move(carried)};
    default:
      return notWhole(acl.code);
  }
  const auto [names, err] = ReadNames(fd);
  if (err != 0) {
    return notWhole(err);
  }
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    at += std::string_view(name).size() + 1;
    if (std::string_view(name) == kAccessAcl) {
      continue;
    }
    TSysResult<std::vector<char>> value = ReadAttribute(fd, name);
    switch (value.code) {
      case 0:
        carried.attributes.push_back({name, std::move(value.value)});
        break;
      case ENODATA:  // gone since the names were read
        break;
      default:
        if (!LetsItGo(value.code)) {
          return notWhole(value.code);
        }
        // One the process may not read could not be set either.
        carried.dropped.push_back({name, SystemWords(value.code)});
    }
  }
  carried.whole = true;
  return {std::move(carried)};
}

TSysResult<std::vector<TDropped>> CarryOver(const TCarried& carried, int fd) {
  std::vector<TDropped> dropped = carried.dropped;
  for (const TAttribute& attribute : carried.attributes) {
    if (fsetxattr(fd, attribute.name.c_str(), attribute.value.data(), attribute.value.size(), 0) ==
        0) {
      continue;
    }
    const int err = errno;
    if (attribute.name == kAccessAcl || !LetsItGo(err)) {
      // Without its access list the new list would be open to others; and an attribute lost
      // for another reason (an I/O error, a full disk) is lost to a fault, not a rule.
      return {.code = err};
    }
    dropped.push_back({attribute.name, SystemWords(err)});
  }
  if (!carried.acl && fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
    return {.code = errno};
  }
  if (carried.chown && fchown(fd, carried.uid, carried.gid) != 0) {
    return {.code = errno};
  }
  if (fchmod(fd, carried.mode) != 0) {
    return {.code = errno};
  }
  return {std::move(dropped)};
}

int GiveNewFileMode(int folder, int fd) {
  TCleanupSignalBlock block;  // a named file made here goes before a signal can end the run
  TFd made(openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (!made) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return errno;
    }
    const auto [name, err] = ClaimTemporaryName([&](const std::string& candidate) {
      made.Reset(openat(folder, candidate.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      return made ? 0 : errno;
    });
    if (err != 0) {
      return err;
    }
    // Only its descriptor is needed: a name left would be a stray file in the user's folder.
    if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
      return errno;
    }
  }
  struct stat info;
  if (fstat(made.Get(), &info) != 0) {
    return errno;
  }
  const auto [acl, aclErr] = ReadAttribute(made.Get(), kAccessAcl);
  switch (aclErr) {
    case 0:
      if (fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0) != 0) {
        return errno;
      }
      break;
    case ENODATA:
    case ENOTSUP:
      if (fremovexattr(fd, kAccessAcl) != 0 && errno != ENODATA && errno != ENOTSUP) {
        return errno;
      }
      break;
    default:
      return aclErr;
  }
  return fchmod(fd, info.st_mode & 0777) == 0 ? 0 : errno;
}

}  // namespace tamrisk::platform::posix
