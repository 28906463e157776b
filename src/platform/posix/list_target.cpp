// POSIX (Linux): judging what stands at a list's name, with its links followed.

#include "platform/posix/list_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/posix/posix.h"

namespace tamrisk::platform::posix {

namespace {

// As many links in a chain as the system itself follows.
constexpr int kMaxLinks = 40;

// Whether the process may write `path`, as its effective user.
bool MayWrite(const std::string& path, int how = W_OK) {
  return faccessat(AT_FDCWD, path.c_str(), how, AT_EACCESS) == 0;
}

// Whether the link `path`, whose own status is `link`, may be followed. In a folder that is
// sticky and writable by others (such as /tmp) anyone may plant a link, so one is followed
// only when it belongs to the folder's owner or to the process's user: the rule that keeps a
// planted link from redirecting a privileged run. Applied here too, since a system may have
// it off.
bool MayFollow(const std::string& path, const struct stat& link) {
  struct stat folder;
  if (lstat(FolderOf(path).c_str(), &folder) != 0) {
    return true;  // the link's folder cannot be looked at: the open will say why
  }
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == folder.st_uid || link.st_uid == geteuid();
}

// Where the link `path` of `size` bytes leads, taken from the link's folder when relative.
// Returns 0 or the errno of the failure.
int LinkTarget(std::string& path, off_t size) {
  std::vector<char> to(static_cast<std::size_t>(size > 0 ? size : 255) + 1);
  const ssize_t got = readlink(path.c_str(), to.data(), to.size());
  if (got < 0) {
    return errno;
  }
  if (static_cast<std::size_t>(got) == to.size()) {
    return ENAMETOOLONG;  // the link grew since it was looked at
  }
  const std::string target(to.data(), static_cast<std::size_t>(got));
  path = target.starts_with('/') ? target : FolderOf(path) + target;
  return 0;
}

}  // namespace

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

TIoCode FindListTarget(const std::string& path, TListTarget& target) {
  const mode_t mask = umask(0);
  umask(mask);
  target = TListTarget{};
  target.path = path;
  target.mode = 0666 & ~mask;

  struct stat info;
  for (int links = 0;; ++links) {
    if (lstat(target.path.c_str(), &info) != 0) {
      return kOk;  // nothing there, or nothing that can be looked at: the create says which
    }
    if (!S_ISLNK(info.st_mode)) {
      break;
    }
    if (links == kMaxLinks) {
      return IoCodeFromErrno(ELOOP);
    }
    if (!MayFollow(target.path, info)) {
      return kAccessDenied;
    }
    if (const int err = LinkTarget(target.path, info.st_size); err != 0) {
      return IoCodeFromErrno(err);
    }
  }

  target.exists = true;
  if (S_ISDIR(info.st_mode)) {
    return kAccessDenied;
  }
  if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
    target.way = TWay::kInPlace;  // a reader waits at it: a new file would never reach it
    return kOk;
  }
  if (!S_ISREG(info.st_mode)) {
    return kOk;
  }
  // A file is overwritten only where Windows would let it be: never one without a write
  // permission bit (not even by root), never one the user may not write.
  if ((info.st_mode & 0222) == 0 || !MayWrite(target.path)) {
    return kAccessDenied;
  }
  target.regular = true;
  target.multiLinked = info.st_nlink > 1;
  target.mode = info.st_mode & 0777;  // never a set-id or sticky bit
  target.uid = info.st_uid;
  target.gid = info.st_gid;
  // A new file would leave the other links with the earlier list, and cannot be made in a
  // folder the process may not write: such a file is written where it is.
  if (target.multiLinked || !MayWrite(FolderOf(target.path), W_OK | X_OK)) {
    target.way = TWay::kInPlace;
  }
  return kOk;
}

}  // namespace tamrisk::platform::posix
