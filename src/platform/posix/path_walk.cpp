// POSIX (Linux): the list's name walked on folder descriptors (O_PATH), each link read from its
// own descriptor and judged before it is followed. Needs Linux 3.6 or later (fstat and
// readlinkat of an O_PATH descriptor).

#include "platform/posix/path_walk.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/posix/posix.h"

namespace tamrisk::platform::posix {

namespace {

// As many links as the system itself follows in one path.
constexpr int kMaxLinks = 40;

constexpr int kAsPath = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// Whether the link whose own status is `link` may be followed from the folder `folder`. In a
// folder that is sticky and writable by others anyone may plant a link, so one there is
// followed only when it belongs to the folder's owner or to the process's user: the rule that
// keeps a planted link from redirecting a privileged run. The program applies it itself, since
// a system may have it off. Returns 0, EACCES, or the errno of a failed look at the folder.
int JudgeLink(int folder, const struct stat& link) {
  struct stat info;
  if (fstat(folder, &info) != 0) {
    return errno;
  }
  const bool shared = (info.st_mode & S_ISVTX) != 0 && (info.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == info.st_uid || link.st_uid == geteuid() ? 0 : EACCES;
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

// Opens the entry `name` of `folder` as a path, a link as itself. When there is none of that
// name, looks for one whose name differs only in letter case and takes its name into `name`.
// Returns 0 with the entry in `entry`, left empty when there is none; or the errno of a
// failure.
int OpenEntry(int folder, std::string& name, TFd& entry) {
  entry.Reset(openat(folder, name.c_str(), kAsPath));
  if (entry || errno != ENOENT) {
    return entry ? 0 : errno;
  }
  TFd readable(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!readable) {
    // A folder the process may pass but not read shows no other letter case.
    return errno == EACCES || errno == EPERM ? 0 : errno;
  }
  std::string found;
  if (const int err = FindIgnoringCase(std::move(readable), name, found);
      err != 0 || found.empty()) {
    return err;
  }
  name = std::move(found);
  entry.Reset(openat(folder, name.c_str(), kAsPath));
  return entry || errno == ENOENT ? 0 : errno;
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

int WalkToListEntry(std::string_view path, TWalkEnd& end) {
  end = TWalkEnd{};
  std::string todo(path);
  TFd folder(open(todo.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) {
    return errno;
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
        return errno;
      }
      folder = std::move(parent);
      continue;
    }
    TFd entry;
    if (const int err = OpenEntry(folder.Get(), component, entry); err != 0) {
      return err;
    }
    if (!entry) {
      if (folderWanted) {
        return last ? EISDIR : ENOENT;
      }
      return EndAt(std::move(folder), std::move(component), end);
    }
    struct stat info;
    if (fstat(entry.Get(), &info) != 0) {
      return errno;
    }
    if (S_ISLNK(info.st_mode)) {
      if (++links > kMaxLinks) {
        return ELOOP;
      }
      if (const int err = JudgeLink(folder.Get(), info); err != 0) {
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
          folder = std::move(reached);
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
      }
      todo = marked ? target + "/" + todo : target;
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      if (last) {
        return EISDIR;  // the list's name is a folder
      }
      folder = std::move(entry);
      continue;
    }
    if (folderWanted) {
      return ENOTDIR;
    }
    end.exists = true;
    end.info = info;
    return EndAt(std::move(folder), std::move(component), end);
  }
  return EISDIR;  // the name ends at a folder: ".", "..", "/"
}

}  // namespace tamrisk::platform::posix
