// POSIX (Linux): new list files, each reaching its name in the way what stands there allows
// (see list_target.h).
//
// Replaced: the new file starts unnamed (O_TMPFILE in the folder of its final name), so that
// the system removes it with the process however the process ends, and is linked to its name at
// the commit: straight to it when nothing stands there, else under a temporary name that is at
// once renamed over what stands there. Where the file system refuses unnamed files, or they
// cannot be linked (no /proc), the file starts under a temporary name beside its final one
// (created exclusively, so a planted link is never followed), which the cleanup signals remove.
// The new file takes over the replaced one's attributes, owner and mode (see attributes.h).
//
// In place: the file at the name is opened without following a further link, truncated and
// written. The whole list is in memory by then, so only a failed write can leave a part.
//
// The file and its commit in each way are in new_file.h.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/errors.h"
#include "platform/platform.h"
#include "platform/posix/attributes.h"
#include "platform/posix/cleanup_signals.h"
#include "platform/posix/fd.h"
#include "platform/posix/list_target.h"
#include "platform/posix/new_file.h"
#include "platform/posix/posix.h"

namespace tamrisk::platform {

namespace {

using posix::ClaimTemporaryName;
using posix::FolderOf;
using posix::ProcName;
using posix::TCleanupSignalBlock;
using posix::TFd;
using posix::TListTarget;
using posix::TWay;

bool unnamedAllowed = true;

// Whether the unnamed file `fd` can be linked to a name: only through /proc, which a minimal
// container or a chroot may lack.
bool CanBeLinked(int fd) {
  struct stat file, seen;
  return fstat(fd, &file) == 0 && stat(ProcName(fd).c_str(), &seen) == 0 &&
         file.st_dev == seen.st_dev && file.st_ino == seen.st_ino;
}

using posix::TPosixNewFile;
using TKind = TPosixNewFile::TKind;

class TPosixFileSystem final : public TFileSystem {
 public:
  std::unique_ptr<TNewFile> Create(std::string_view name, TIoCode& code) override {
    TListTarget target;
    if (code = posix::FindListTarget(posix::SystemPath(name), target); Failed(code)) {
      return nullptr;
    }
    if (target.way == TWay::kReplace) {
      bool ownerKept = true;
      auto file = CreateReplacement(target, ownerKept, code);
      if (file || Failed(code) || ownerKept) {
        return file;
      }
      // Another user's list in a folder both may write: the new file could not be theirs.
    }
    return CreateInPlace(target, code);
  }

 private:
  // A new file for `target`, unnamed where the system allows, with what it takes over from the
  // file it replaces. Null with `ownerKept` false and `code` kOk when the replaced file's
  // owner could not be given to it.
  static std::unique_ptr<TPosixNewFile> CreateReplacement(const TListTarget& target,
                                                          bool& ownerKept, TIoCode& code) {
    std::unique_ptr<TPosixNewFile> file =
        unnamedAllowed ? CreateUnnamed(target.path, code) : nullptr;
    if (!file && !Failed(code)) {
      file = CreateNamed(target.path, code);
    }
    if (!file) {
      return nullptr;
    }
    if (target.exists) {
      file->WillReplace();
    }
    if (const int err = posix::CarryOver(target, file->Descriptor()); err != 0) {
      ownerKept = err != EPERM;
      code = ownerKept ? posix::IoCodeFromErrno(err) : kOk;
      return nullptr;
    }
    return file;
  }

  // The file unnamed in the folder of `path`; null with `code` kOk where the file system
  // refuses unnamed files or they cannot be linked.
  static std::unique_ptr<TPosixNewFile> CreateUnnamed(const std::string& path, TIoCode& code) {
    // Made as an ordinary create makes a file: 0666 less the umask, or as the folder's default
    // access list says.
    TFd fd(open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    if (!fd) {
      const int err = errno;
      code =
          (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) ? kOk : posix::IoCodeFromErrno(err);
      return nullptr;
    }
    if (!CanBeLinked(fd.Get())) {
      return nullptr;
    }
    return std::make_unique<TPosixNewFile>(TKind::kUnnamed, path, std::string(), std::move(fd));
  }

  // The file under a temporary name beside `path`, created exclusively (a planted link is never
  // followed) and registered for the cleanup signals.
  static std::unique_ptr<TPosixNewFile> CreateNamed(const std::string& path, TIoCode& code) {
    TCleanupSignalBlock block;
    std::string temp;
    TFd fd;
    if (const int err = ClaimTemporaryName(
            FolderOf(path), temp,
            [&fd](const std::string& name) {
              fd.Reset(
                  open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
              return static_cast<bool>(fd);
            });
        err != 0) {
      code = posix::IoCodeFromErrno(err);
      return nullptr;
    }
    posix::RegisterUnfinished(temp);
    return std::make_unique<TPosixNewFile>(TKind::kNamed, path, std::move(temp), std::move(fd));
  }

  // The file of `target` itself, opened without following a further link, and emptied.
  static std::unique_ptr<TPosixNewFile> CreateInPlace(const TListTarget& target, TIoCode& code) {
    // Opened through the name only where the name's link cannot be followed by its text.
    const int noFollow = target.throughName ? 0 : O_NOFOLLOW;
    TFd fd(open(target.path.c_str(), O_WRONLY | noFollow | O_CLOEXEC | O_TRUNC));
    if (!fd) {
      code = posix::IoCodeFromErrno(errno);
      return nullptr;
    }
    auto file =
        std::make_unique<TPosixNewFile>(TKind::kInPlace, target.path, std::string(), std::move(fd));
    if (!target.regular) {
      file->NoSync();
    }
    return file;
  }
};

}  // namespace

namespace posix {

void AllowUnnamedFiles(bool allow) {
  unnamedAllowed = allow;
}

}  // namespace posix

TFileSystem& DiskFiles() {
  static TPosixFileSystem files;
  return files;
}

}  // namespace tamrisk::platform
