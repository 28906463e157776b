// POSIX (Linux): the list's name walked on folder descriptors (O_PATH), each link read from its
// own descriptor and judged before it is followed. Needs Linux 3.6 or later (fstat and
// readlinkat of an O_PATH descriptor).

#include "platform/posix/list/path_walk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/posix/paths.h"

namespace tamrisk::platform::posix {

namespace {

// As many links as the system itself follows in one path.
constexpr int kMaxLinks = 40;

constexpr int kAsPath = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// Whether the link whose own status is `link` may be followed from the folder whose status is
// `folder`: one planted in a shared folder is not, the rule that keeps it from redirecting a
// privileged run. The program applies it itself, since a system may have it off; and as a hard
// link to a trusted link can be made there where the system lets anyone link any file, a link
// of several names in a shared folder (or past another user's folder of one) is not followed
// either. Returns 0 or EACCES.
int JudgeLink(const struct stat& folder, const struct stat& link, bool exposed) {
  const bool open = Shared(folder) || exposed;
  return Trusted(folder, link, exposed) && (!open || link.st_nlink == 1) ? 0 : EACCES;
}

// Whether `folder` is on /proc, whose links the system follows by what they stand for.
bool OnProc(int folder) {
  struct statfs info;
  return fstatfs(folder, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

// The target of the link open as `link`. Returns 0 or the errno of the failure.
int ReadLink(int link, std::string& target) {
  char buffer[PATH_MAX + 1];
  const ssize_t got = readlinkat(link, "", buffer, sizeof buffer);
  if (got < 0) {
    return errno;
  }
  if (static_cast<std::size_t>(got) == sizeof buffer) {
    return ENAMETOOLONG;
  }
  target.assign(buffer, static_cast<std::size_t>(got));
  return got == 0 ? ENOENT : 0;
}

// Opens the entry `name` of `folder` (whose status is `in`) as a path, a link as itself, with
// its status in `info`. When there is none of that name, takes the first in byte order of
// those whose names differ only in letter case, and its name into `name`. In a shared folder
// only a trusted entry is taken for another letter case, and a trusted one of another letter
// case before an untrusted one of the very name: what anyone can plant there must not stand in
// for the name asked; past another user's folder of a shared folder (`exposed`) only the
// process's own entries are trusted. Returns 0 with the entry in `entry`, left empty when there is
// none; or the errno of a failure.
int OpenEntry(int folder, const struct stat& in, bool exposed, std::string& name, TFd& entry,
              struct stat& info) {
  entry.Reset(openat(folder, name.c_str(), kAsPath));
  if (!entry && errno != ENOENT) {
    return errno;
  }
  if (entry) {
    if (fstat(entry.Get(), &info) != 0) {
      return errno;
    }
    if (Trusted(in, info, exposed)) {
      return 0;
    }
  }
  // Where no other letter case is found, the entry of the very name, if any, is judged for what
  // it is.
  return FindTrustedCase(folder, in, exposed, name, entry, info);
}

// Takes the next component off the front of `todo`, skipping empty ones and ".". Returns false
// when none is left. `rest` is what follows it; `marked` says that a "/" follows it.
bool NextComponent(std::string& todo, std::string& component, bool& marked) {
  for (;;) {
    const std::size_t slash = todo.find('/');
    component = todo.substr(0, slash);
    marked = slash != std::string::npos;
    todo.erase(0, marked ? slash + 1 : todo.size());
    if (!component.empty() && component != ".") {
      return true;
    }
    if (!marked) {
      return false;
    }
  }
}

// Whether `rest` names nothing further: only "/" and ".".
bool NothingFurther(std::string_view rest) {
  for (std::size_t at = 0; at < rest.size();) {
    const std::size_t slash = rest.find('/', at);
    const std::string_view part = rest.substr(at, slash - at);
    if (!part.empty() && part != ".") {
      return false;
    }
    at = slash == std::string_view::npos ? rest.size() : slash + 1;
  }
  return true;
}

// Whether the open folder `folder` lies past another user's folder of a shared folder, one of
// its own ancestors or itself: who owns that folder may have put anything below it. Found by
// going up from `folder` to the root. Returns 0 with the answer in `exposed`, or the errno of a
// failure.
int ExposedFolder(int folder, bool& exposed) {
  exposed = false;
  TFd child(fcntl(folder, F_DUPFD_CLOEXEC, 0));
  struct stat childInfo;
  if (!child || fstat(child.Get(), &childInfo) != 0) {
    return errno;
  }
  for (;;) {
    TFd parent(openat(child.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat parentInfo;
    if (!parent || fstat(parent.Get(), &parentInfo) != 0) {
      return errno;
    }
    if (parentInfo.st_dev == childInfo.st_dev && parentInfo.st_ino == childInfo.st_ino) {
      return 0;  // the root
    }
    if (!Trusted(parentInfo, childInfo, false)) {
      exposed = true;
      return 0;
    }
    child = std::move(parent);
    childInfo = parentInfo;
  }
}

// Ends the walk at the entry `name` of `folder`: the folder is opened for reading where the
// process may read it, so that it can be synced. Returns 0 or the errno of a failure.
int EndAt(TFd folder, std::string name, TWalkEnd& end) {
  TFd readable(openat(folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable) {
    end.folder = std::move(readable);
    end.folderReadable = true;
  } else if (errno == EACCES || errno == EPERM) {
    end.folder = std::move(folder);
  } else {
    return errno;
  }
  end.name = std::move(name);
  return 0;
}

}  // namespace

bool Planted(int folder, const struct stat& entry, bool exposed) {
  struct stat in;
  return fstat(folder, &in) == 0 && !Trusted(in, entry, exposed);
}

int WalkToListEntry(std::string_view path, TWalkEnd& end) {
  end = TWalkEnd{};
  std::string todo(path);
  TFd folder(open(todo.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    return errno;
  }
  int links = 0;
  bool exposed = false;  // past another user's folder of a shared folder
  if (!todo.starts_with('/')) {
    if (const int err = ExposedFolder(folder.Get(), exposed); err != 0) {
      return err;
    }
  }
  std::string component;
  bool marked = false;
  while (NextComponent(todo, component, marked)) {
    // The last component names the list's entry, unless a "/" or "." after it asks for a
    // folder.
    const bool last = NothingFurther(todo);
    const bool folderWanted = !last || marked;
    if (component == "..") {
      TFd parent(openat(folder.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!parent) {
        return errno;
      }
      folder = std::move(parent);
      if (const int err = ExposedFolder(folder.Get(), exposed); err != 0) {
        return err;
      }
      continue;
    }
    struct stat in;
    if (fstat(folder.Get(), &in) != 0) {
      return errno;
    }
    TFd entry;
    struct stat info;
    if (const int err = OpenEntry(folder.Get(), in, exposed, component, entry, info); err != 0) {
      return err;
    }
    if (!entry) {
      if (folderWanted) {
        return last ? EISDIR : ENOENT;
      }
      end.exposed = exposed || Shared(in);
      return EndAt(std::move(folder), std::move(component), end);
    }
    if (S_ISLNK(info.st_mode)) {
      if (++links > kMaxLinks) {
        return ELOOP;
      }
      if (const int err = JudgeLink(in, info, exposed); err != 0) {
        return err;
      }
      if (OnProc(folder.Get())) {
        // Its text may name nothing (a pipe, a deleted file): the system follows it.
        TFd reached(openat(folder.Get(), component.c_str(),
                           O_PATH | O_CLOEXEC | (folderWanted ? O_DIRECTORY : 0)));
        if (!reached || fstat(reached.Get(), &info) != 0) {
          return errno;
        }
        if (folderWanted && !last) {
          // Reached by what the link stands for, not by a path: its own ancestry tells.
          folder = std::move(reached);
          if (const int err = ExposedFolder(folder.Get(), exposed); err != 0) {
            return err;
          }
          continue;
        }
        if (S_ISDIR(info.st_mode)) {
          return EISDIR;
        }
        end.exists = true;
        end.info = info;
        end.throughSystem = true;
        return EndAt(std::move(folder), std::move(component), end);
      }
      std::string target;
      if (const int err = ReadLink(entry.Get(), target); err != 0) {
        return err;
      }
      if (target.starts_with('/')) {
        folder.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder) {
          return errno;
        }
        exposed = false;  // a path of the process's own link, from the root
      }
      todo = marked ? target + "/" + todo : target;
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      if (last) {
        return EISDIR;  // the list's name is a folder
      }
      // Another user's folder of a shared folder may hold anything of theirs.
      exposed = exposed || !Trusted(in, info, exposed);
      folder = std::move(entry);
      continue;
    }
    if (folderWanted) {
      return ENOTDIR;
    }
    end.exists = true;
    end.info = info;
    end.planted = !Trusted(in, info, exposed);
    end.exposed = exposed || Shared(in);
    return EndAt(std::move(folder), std::move(component), end);
  }
  return EISDIR;  // the name ends at a folder: ".", "..", "/"
}

}  // namespace tamrisk::platform::posix
