// POSIX (Linux): new list files, each reaching its name in the way its plan says (see
// list_target.h). Everything is made, named and removed in the folder the plan holds open.
//
// Replaced: the new file starts unnamed (O_TMPFILE in the list's folder), so that the system
// removes it with the process however the process ends, and is linked to its name at the
// commit: straight to it when nothing stands there, else under a temporary name that is at
// once renamed over what stands there. Where the file system refuses unnamed files, or they
// cannot be linked (no /proc), the file starts under a temporary name beside its final one
// (created exclusively, so a planted link is never followed), which the cleanup signals remove.
// At the commit, what then stands at the name is judged again, and the new file takes over its
// attributes, owner and mode (see attributes.h).
//
// In place: the file at the name is opened without following a link, checked to be the file
// judged, and emptied only by the first write, once the whole list is known: only a failed
// write can leave a part.
//
// The file and its commit in each way are in new_file.h.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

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
using posix::ProcName;
using posix::TCleanupSignalBlock;
using posix::TFd;
using posix::TListPlan;
using posix::TPosixNewFile;
using TKind = TPosixNewFile::TKind;
using TWay = TListPlan::TWay;

bool unnamedAllowed = true;

// Whether the unnamed file `fd` can be linked to a name: only through /proc, which a minimal
// container or a chroot may lack.
bool CanBeLinked(int fd) {
  struct stat file, seen;
  return fstat(fd, &file) == 0 && stat(ProcName(fd).c_str(), &seen) == 0 &&
         file.st_dev == seen.st_dev && file.st_ino == seen.st_ino;
}

class TPosixFileSystem final : public TFileSystem {
 public:
  TCreatedFile Create(std::string_view name) override {
    TListPlan plan;
    std::unique_ptr<TPosixNewFile> file;
    int err = posix::PlanList(posix::SlashPath(name), plan);
    if (err == 0) {
      err = plan.way == TWay::kReplace ? CreateReplacement(plan, file) : CreateInPlace(plan, file);
    }
    return TCreatedFile{std::move(file), posix::IoCodeFromErrno(err)};
  }

 private:
  // A new file for `plan`, unnamed where the system allows, with what it takes over from the
  // file it replaces, into `file`. Returns 0 or the errno of the failure.
  static int CreateReplacement(TListPlan& plan, std::unique_ptr<TPosixNewFile>& file) {
    TFd fd;
    std::string temp;
    if (unnamedAllowed) {
      if (const int err = CreateUnnamed(plan, fd); err != 0) {
        return err;
      }
    }
    if (!fd) {
      if (posix::KeepsItsEntries(plan.folder.Get())) {
        return EACCES;  // a temporary name there could be neither moved to the list's nor removed
      }
      if (const int err = CreateNamed(plan, temp, fd); err != 0) {
        return err;
      }
    }
    const TKind kind = temp.empty() ? TKind::kUnnamed : TKind::kNamed;
    file = std::make_unique<TPosixNewFile>(kind, std::move(plan.folder), plan.folderReadable,
                                           std::move(plan.name), std::move(temp), std::move(fd));
    // What it takes over from the list it replaces, it takes at the commit, from what stands
    // at the name then.
    file->Exposed(plan.exposed);
    return 0;
  }

  // The mode a new file is made with. A new list is made as an ordinary create makes a file:
  // 0666 less the umask, or as the folder's default access list says. One that replaces a list
  // is the owner's alone until it has taken over the earlier list's mode and access list, so
  // that no one else can open it before (a named file has a name from the start).
  static mode_t CreationMode(const TListPlan& plan) { return plan.replacing ? 0600 : 0666; }

  // Makes the file unnamed in the plan's folder, into `fd`. Returns 0, leaving `fd` empty
  // where the file system refuses unnamed files or they cannot be linked, or the errno of the
  // failure.
  static int CreateUnnamed(const TListPlan& plan, TFd& fd) {
    fd.Reset(openat(plan.folder.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, CreationMode(plan)));
    if (!fd) {
      const int err = errno;
      return err == EOPNOTSUPP || err == EISDIR || err == EINVAL ? 0 : err;
    }
    if (!CanBeLinked(fd.Get())) {
      fd.Reset();
    }
    return 0;
  }

  // Makes the file under a temporary name beside the list's, into `fd` with the name in `temp`,
  // exclusively (a planted link is never followed), and registers it for the cleanup signals.
  // Returns 0 or the errno of the failure.
  static int CreateNamed(const TListPlan& plan, std::string& temp, TFd& fd) {
    TCleanupSignalBlock block;
    const int folder = plan.folder.Get();
    if (const int err = ClaimTemporaryName(
            temp,
            [&](const std::string& name) {
              fd.Reset(openat(folder, name.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              CreationMode(plan)));
              return fd ? 0 : errno;
            });
        err != 0) {
      return err;
    }
    posix::RegisterUnfinished(folder, temp);
    return 0;
  }

  // The file the plan judged, opened without following a link (but the system's own link of
  // /proc's) and checked to be that file, into `file`; its first write empties it. Returns 0
  // or the errno of the failure.
  static int CreateInPlace(TListPlan& plan, std::unique_ptr<TPosixNewFile>& file) {
    const int noFollow = plan.throughSystem ? 0 : O_NOFOLLOW;
    TFd fd(
        openat(plan.folder.Get(), plan.name.c_str(), O_WRONLY | O_NOCTTY | noFollow | O_CLOEXEC));
    struct stat info;
    if (!fd || fstat(fd.Get(), &info) != 0) {
      return errno;
    }
    if (info.st_dev != plan.device || info.st_ino != plan.inode) {
      return EACCES;  // something else took the name while it was judged
    }
    file = std::make_unique<TPosixNewFile>(TKind::kInPlace, std::move(plan.folder), false,
                                           std::move(plan.name), std::string(), std::move(fd));
    if (!plan.sync) {
      file->NoSync();
    }
    return 0;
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
