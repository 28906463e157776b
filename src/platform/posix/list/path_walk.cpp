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

// The target of the link open as `link`, or the errno of the failure.
TSysResult<std::string> ReadLink(int link) {
  char buffer[PATH_MAX + 1];
  const ssize_t got = readlinkat(link, "", buffer, sizeof buffer);
  if (got < 0) {
    return {.code = errno};
  }
  if (static_cast<std::size_t>(got) == sizeof buffer) {
    return {.code = ENAMETOOLONG};
  }
  return {std::string(buffer, static_cast<std::size_t>(got)), got == 0 ? ENOENT : 0};
}

// Opens the entry `name` of `folder` (whose status is `in`) as a path, a link as itself, with
// its status. When there is none of that name, takes the first in byte order of those whose
// names differ only in letter case, with its name. In a shared folder
// only a trusted entry is taken for another letter case, and a trusted one of another letter
// case before an untrusted one of the very name: what anyone can plant there must not stand in
// for the name asked; past another user's folder of a shared folder (`exposed`) only the
// process's own entries are trusted. Returns the entry, none when there is none; or the errno of
// a failure.
TSysResult<TFoundEntry> OpenEntry(int folder, const struct stat& in, bool exposed,
                                  const std::string& name) {
  TFoundEntry found{name, TFd(openat(folder, name.c_str(), kAsPath))};
  if (!found.entry && errno != ENOENT) {
    return {.code = errno};
  }
  if (found.entry) {
    if (fstat(found.entry.Get(), &found.info) != 0) {
      return {.code = errno};
    }
    if (Trusted(in, found.info, exposed)) {
      return {std::move(found)};
    }
  }
  // Where no other letter case is found, the entry of the very name, if any, is judged for what
  // it is.
  TSysResult<TFoundEntry> other = FindTrustedCase(folder, in, exposed, name);
  if (other.code != 0 || other.value.entry) {
    return other;
  }
  return {std::move(found)};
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
// going up from `folder` to the root. Returns the answer, or the errno of a failure.
TSysResult<bool> ExposedFolder(int folder) {
  TFd child(fcntl(folder, F_DUPFD_CLOEXEC, 0));
  struct stat childInfo;
  if (!child || fstat(child.Get(), &childInfo) != 0) {
    return {.code = errno};
  }
  for (;;) {
    TFd parent(openat(child.Get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat parentInfo;
    if (!parent || fstat(parent.Get(), &parentInfo) != 0) {
      return {.code = errno};
    }
    if (parentInfo.st_dev == childInfo.st_dev && parentInfo.st_ino == childInfo.st_ino) {
      return {false};  // the root
    }
    if (!Trusted(parentInfo, childInfo, false)) {
      return {true};
    }
    child = std::move(parent);
    childInfo = parentInfo;
  }
}

// Ends the walk, as `end` says, at the entry `name` of `folder`: the folder is opened for
// reading where the process may read it, so that it can be synced. Returns the end, or the errno
// of a failure.
TSysResult<TWalkEnd> EndAt(TFd folder, std::string name, TWalkEnd end) {
  TFd readable(openat(folder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable) {
    end.folder = std::move(readable);
    end.folderReadable = true;
  } else if (errno == EACCES || errno == EPERM) {
    end.folder = std::move(folder);
  } else {
    return {.code = errno};
  }
  end.name = std::move(name);
  return {std::move(end)};
}

}  // namespace

bool Planted(int folder, const struct stat& entry, bool exposed) {
  struct stat in;
  return fstat(folder, &in) == 0 && !Trusted(in, entry, exposed);
}

TSysResult<TWalkEnd> WalkToListEntry(std::string_view path) {
  TWalkEnd end;
  std::string todo(path);
  TFd folder;
  bool exposed = false;  // past another user's folder of a shared folder
  // Takes `reached` for the folder the walk stands in, reached otherwise than from its parent:
  // its own ancestry tells whether it lies past another user's folder of a shared folder.
  // Returns 0, or the errno of a failure.
  const auto enter = [&](TFd reached) {
    folder = std::move(reached);
    const TSysResult<bool> above = ExposedFolder(folder.Get());
    exposed = above.value;
    return above.code;
  };
  TFd start(open(todo.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!start) {
    return {.code = errno};
  }
  if (todo.starts_with('/')) {
    folder = std::move(start);
  } else if (const int err = enter(std::move(start)); err != 0) {
    return {.code = err};
  }
  int links = 0;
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
        return {.code = errno};
      }
      if (const int err = enter(std::move(parent)); err != 0) {
        return {.code = err};
      }
      continue;
    }
    struct stat in;
    if (fstat(folder.Get(), &in) != 0) {
      return {.code = errno};
    }
    TSysResult<TFoundEntry> found = OpenEntry(folder.Get(), in, exposed, component);
    if (found.code != 0) {
      return {.code = found.code};
    }
    TFd entry = std::move(found.value.entry);
    struct stat info = found.value.info;
    component = std::move(found.value.name);
    if (!entry) {
      if (folderWanted) {
        return {.code = last ? EISDIR : ENOENT};
      }
      end.exposed = exposed || Shared(in);
      return EndAt(std::move(folder), std::move(component), std::move(end));
    }
    if (S_ISLNK(info.st_mode)) {
      if (++links > kMaxLinks) {
        return {.code = ELOOP};
      }
      if (const int err = JudgeLink(in, info, exposed); err != 0) {
        return {.code = err};
      }
      if (OnProc(folder.Get())) {
        // Its text may name nothing (a pipe, a deleted file): the system follows it.
        TFd reached(openat(folder.Get(), component.c_str(),
                           O_PATH | O_CLOEXEC | (folderWanted ? O_DIRECTORY : 0)));
        if (!reached || fstat(reached.Get(), &info) != 0) {
          return {.code = errno};
        }
        if (folderWanted && !last) {
          // Reached by what the link stands for, not by a path: its own ancestry tells.
          if (const int err = enter(std::move(reached)); err != 0) {
            return {.code = err};
          }
          continue;
        }
        if (S_ISDIR(info.st_mode)) {
          return {.code = EISDIR};
        }
        end.exists = true;
        end.info = info;
        end.throughSystem = true;
        return EndAt(std::move(folder), std::move(component), std::move(end));
      }
      const auto [target, err] = ReadLink(entry.Get());
      if (err != 0) {
        return {.code = err};
      }
      if (target.starts_with('/')) {
        folder.Reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder) {
          return {.code = errno};
        }
        exposed = false;  // a path of the process's own link, from the root
      }
      todo = marked ? target + "/" + todo : target;
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      if (last) {
        return {.code = EISDIR};  // the list's name is a folder
      }
      // Another user's folder of a shared folder may hold anything of theirs.
      exposed = exposed || !Trusted(in, info, exposed);
      folder = std::move(entry);
      continue;
    }
    if (folderWanted) {
      return {.code = ENOTDIR};
    }
    end.exists = true;
    end.info = info;
    end.planted = !Trusted(in, info, exposed);
    end.exposed = exposed || Shared(in);
    return EndAt(std::move(folder), std::move(component), std::move(end));
  }
  return {.code = EISDIR};  // the name ends at a folder: ".", "..", "/"
}

}  // namespace tamrisk::platform::posix
