// POSIX (Linux): new list files, each reaching its name in the way the facts of its name decide
// (list_target.h, list_way.h). Everything is made, named and removed in the folder the plan
// holds open.
//
// Replaced: the new file starts unnamed (O_TMPFILE in the list's folder), so that the system
// removes it with the process however the process ends, and is linked to its name at the
// commit. Where the file system refuses unnamed files, or they cannot be linked (no /proc), the
// file starts under a temporary name beside its final one (created exclusively, so a planted
// link is never followed), which the cleanup signals remove.
//
// In place: the file at the name is opened without following a link and checked to be the file
// judged; the commit writes it.
//
// The file and its commit in each way are in new_file.h.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/list_way.h"
#include "platform/platform.h"
#include "platform/posix/errors.h"
#include "platform/posix/fd.h"
#include "platform/posix/list/cleanup_signals.h"
#include "platform/posix/list/files.h"
#include "platform/posix/list/in_place_file.h"
#include "platform/posix/list/list_target.h"
#include "platform/posix/list/new_file.h"
#include "platform/posix/paths.h"

namespace tamrisk::platform {

namespace {

using posix::ClaimTemporaryName;
using posix::IoCodeFromErrno;
using posix::PathForSystem;
using posix::ProcName;
using posix::TCleanupSignalBlock;
using posix::TFd;
using posix::TListPlan;
using posix::TPosixInPlaceFile;
using posix::TPosixNewFile;

bool unnamedAllowed = true;

class TPosixFileSystem final : public TFileSystem {
 public:
  TCreatedFile Create(std::string_view name) override {
    TListPlan plan;
    std::unique_ptr<TNewFile> file;
    TIoCode code = IoCodeFromErrno(PlanList(PathForSystem(name), plan));
    if (!Failed(code)) {
      code = Make(plan, file);
    }
    return TCreatedFile{std::move(file), code};
  }

 private:
  // Makes the file of the way the facts of `plan` decide, into `file`. Where an unnamed file
  // cannot be had, the file system's want of them is a fact too, and the way is decided again.
  // Returns kOk or the code of the failure.
  static TIoCode Make(TListPlan& plan, std::unique_ptr<TNewFile>& file) {
    TListWay way = DecideListWay(plan.facts);
    TFd fd;
    if (way.way == TWay::kReplaceUnnamed) {
      if (const int err = MakeUnnamed(plan, fd); err != 0) {
        return IoCodeFromErrno(err);
      }
      if (!fd) {
        plan.facts.unnamedFiles = false;
        way = DecideListWay(plan.facts);
      }
    }
    std::string temp;
    int err = 0;
    switch (way.way) {
      case TWay::kRefused:
        return way.refusal;
      case TWay::kReplaceUnnamed:
        break;
      case TWay::kReplaceNamed:
        err = MakeNamed(plan, temp, fd);
        break;
      case TWay::kInPlace:
        err = OpenInPlace(plan, fd);
        break;
    }
    if (err != 0) {
      return IoCodeFromErrno(err);
    }
    if (way.way == TWay::kInPlace) {
      file = std::make_unique<TPosixInPlaceFile>(std::move(plan), std::move(fd), way.sync);
    } else {
      const bool madePrivate = Private(plan);
      file = std::make_unique<TPosixNewFile>(way, std::move(plan), std::move(temp), std::move(fd),
                                             madePrivate);
    }
    return kOk;
  }

  // Whether a new file is made for its owner alone: where it replaces a list, until it has
  // taken over that list's mode and access list, so that no one else can open it before (a
  // named file has a name from the start). Else it is made as an ordinary create makes a file:
  // 0666 less the umask, or as the folder's default access list says.
  static bool Private(const TListPlan& plan) { return plan.facts.kind != TEntryKind::kNothing; }

  static mode_t CreationMode(const TListPlan& plan) { return Private(plan) ? 0600 : 0666; }

  // Makes the file unnamed in the plan's folder, into `fd`. Returns 0, leaving `fd` empty
  // where the file system refuses unnamed files or they cannot be linked, or the errno of the
  // failure.
  static int MakeUnnamed(const TListPlan& plan, TFd& fd) {
    if (!unnamedAllowed) {
      return 0;
    }
    fd.Reset(openat(plan.folder.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, CreationMode(plan)));
    if (!fd) {
      const int err = errno;
      return err == EOPNOTSUPP || err == EISDIR || err == EINVAL ? 0 : err;
    }
    // It can be linked to a name only through /proc, which a minimal container or a chroot may
    // lack.
    struct stat file, seen;
    if (fstat(fd.Get(), &file) != 0 || stat(ProcName(fd.Get()).c_str(), &seen) != 0 ||
        file.st_dev != seen.st_dev || file.st_ino != seen.st_ino) {
      fd.Reset();
    }
    return 0;
  }

  // Makes the file under a temporary name beside the list's, into `fd` with the name in `temp`,
  // exclusively (a planted link is never followed), and registers it for the cleanup signals.
  // Returns 0 or the errno of the failure.
  static int MakeNamed(const TListPlan& plan, std::string& temp, TFd& fd) {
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
  // /proc's) and checked to be that file, into `fd`. Returns 0 or the errno of the failure.
  static int OpenInPlace(const TListPlan& plan, TFd& fd) {
    const int noFollow = plan.facts.throughSystem ? 0 : O_NOFOLLOW;
    fd.Reset(
        openat(plan.folder.Get(), plan.name.c_str(), O_WRONLY | O_NOCTTY | noFollow | O_CLOEXEC));
    struct stat info;
    if (!fd || fstat(fd.Get(), &info) != 0) {
      return errno;
    }
    return info.st_dev == plan.device && info.st_ino == plan.inode
               ? 0
               : EACCES;  // something else took the name while it was judged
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
