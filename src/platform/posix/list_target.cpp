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

// Whether the link `path`, whose own status is `link`, may be followed from the folder
// `folder`. In a folder that is sticky and writable by others (such as /tmp) anyone may plant a
// link, so one is followed only when it belongs to the folder's owner or to the process's user:
// the rule that keeps a planted link from redirecting a privileged run. Applied here too, to
// every link of the path, since a system may have it off.
bool MayFollow(const std::string& folder, const struct stat& link) {
  struct stat info;
  if (lstat(folder.c_str(), &info) != 0) {
    return true;  // the link's folder cannot be looked at: the open will say why
  }
  const bool shared = (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == info.st_uid || link.st_uid == geteuid();
}

// The target of the link `path` of `size` bytes. Returns 0 or the errno of the failure.
int ReadLink(const std::string& path, off_t size, std::string& target) {
  std::vector<char> to(static_cast<std::size_t>(size > 0 ? size : 255) + 1);
  const ssize_t got = readlink(path.c_str(), to.data(), to.size());
  if (got < 0) {
    return errno;
  }
  if (static_cast<std::size_t>(got) == to.size()) {
    return ENAMETOOLONG;  // the link grew since it was looked at
  }
  target.assign(to.data(), static_cast<std::size_t>(got));
  return 0;
}

// `path` with every link along it followed, in every component, as the system would follow
// them, each judged by MayFollow. A component that cannot be looked at ends the walk: the rest
// is kept as written, for the open to fail on. Returns 0; EACCES for a link that must not be
// followed; ELOOP for more links than the system follows; or the errno of a failed readlink.
int FollowLinks(const std::string& path, std::string& resolved) {
  // `done` holds the components walked, none of them a link; `rest` those still to walk.
  std::string done = path.starts_with('/') ? "/" : "";
  std::string rest = path;
  int links = 0;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string component = rest.substr(0, slash);
    rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    if (component.empty() || component == ".") {
      continue;
    }
    const std::string candidate =
        done.empty() ? component : done + (done.ends_with('/') ? "" : "/") + component;
    struct stat info;
    if (component == "..") {
      done = candidate;  // the parent of a folder that is no link, as the system takes it
      continue;
    }
    if (lstat(candidate.c_str(), &info) != 0) {
      // Nothing there: a new file at the end, or a missing folder for the open to fail on.
      done = rest.empty() ? candidate : candidate + "/" + rest;
      break;
    }
    if (!S_ISLNK(info.st_mode)) {
      done = candidate;
      continue;
    }
    if (++links > kMaxLinks) {
      return ELOOP;
    }
    if (!MayFollow(done.empty() ? "." : done, info)) {
      return EACCES;
    }
    std::string target;
    if (const int err = ReadLink(candidate, info.st_size, target); err != 0) {
      return err;
    }
    if (target.starts_with('/')) {
      done.assign(1, '/');  // (assigning the literal trips a false -Wrestrict in GCC 12)
    }
    rest = rest.empty() ? target : target + "/" + rest;
  }
  resolved = done.empty() ? "." : done;
  return 0;
}

// Whether `a` and `b` are the same file.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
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
  target.mode = 0666 & ~mask;

  if (const int err = FollowLinks(path, target.path); err != 0) {
    return err == EACCES ? kAccessDenied : IoCodeFromErrno(err);
  }
  struct stat info;
  const bool exists = lstat(target.path.c_str(), &info) == 0;
  // A link that the walk cannot follow by its text (one of /proc's, to a pipe or a deleted
  // file) leads where the system's own open of the name leads: the list is written there.
  struct stat opened;
  if (stat(path.c_str(), &opened) == 0 && (!exists || !SameFile(info, opened))) {
    target.path = path;
    target.throughName = true;
    info = opened;
  } else if (!exists) {
    return kOk;  // nothing there, or nothing that can be looked at: the create says which
  }

  target.exists = true;
  if (S_ISDIR(info.st_mode) || S_ISSOCK(info.st_mode) || S_ISBLK(info.st_mode)) {
    // Nothing a list can be: a socket cannot be written, and a device's node must not be
    // replaced nor its disk overwritten.
    return kAccessDenied;
  }
  if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
    target.way = TWay::kInPlace;  // a reader waits at it: a new file would never reach it
    return kOk;
  }
  // A file is overwritten only where Windows would let it be: never one without a write
  // permission bit (not even by root), never one the user may not write.
  if ((info.st_mode & 0222) == 0 || !MayWrite(target.path)) {
    return kAccessDenied;
  }
  target.regular = true;
  target.multiLinked = info.st_nlink != 1;
  target.mode = info.st_mode & 0777;  // never a set-id or sticky bit
  target.uid = info.st_uid;
  target.gid = info.st_gid;
  // A new file would leave the other links with the earlier list, and cannot be made in a
  // folder the process may not write: such a file is written where it is. So is a file reached
  // only through the name.
  if (target.multiLinked || target.throughName || !MayWrite(FolderOf(target.path), W_OK | X_OK)) {
    target.way = TWay::kInPlace;
  }
  return kOk;
}

}  // namespace tamrisk::platform::posix
