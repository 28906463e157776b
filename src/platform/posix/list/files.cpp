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
using posix::TMadeFile;
using posix::TPosixInPlaceFile;
using posix::TPosixNewFile;
using posix::TSysResult;

bool unnamedAllowed = true;

class TPosixFileSystem final : public TFileSystem {
 public:
  TResult<std::unique_ptr<TListOutput>> Create(std::string_view name) override {
    TSysResult<TListPlan> plan = posix::PlanList(PathForSystem(name));
    if (plan.code != 0) {
      return {.code = IoCodeFromErrno(plan.code)};
    }
    return Make(std::move(plan.value));
  }

 private:
  // Makes the file of the way the facts of `plan` decide. Where an unnamed file cannot be had,
  // the file system's want of them is a fact too, and the way is decided again. Returns the
  // file, or the code of the failure.
  static TResult<std::unique_ptr<TListOutput>> Make(TListPlan plan) {
    TListWay way = DecideListWay(plan.facts);
    TSysResult<TMadeFile> made;
    if (way.way == TWay::kReplaceUnnamed) {
      made = MakeUnnamed(plan);
      if (made.code != 0) {
        return {.code = IoCodeFromErrno(made.code)};
      }
      if (!made.value.fd) {
        plan.facts.unnamedFiles = false;
        way = DecideListWay(plan.facts);
      }
    }
    switch (way.way) {
      case TWay::kRefused:
        return {.code = way.refusal};
      case TWay::kReplaceUnnamed:
        break;
      case TWay::kReplaceNamed:
        made = MakeNamed(plan);
        break;
      case TWay::kInPlace: {
        TSysResult<TFd> open = OpenInPlace(plan);
        if (open.code != 0) {
          return {.code = IoCodeFromErrno(open.code)};
        }
        return {
            std::make_unique<TPosixInPlaceFile>(std::move(plan), std::move(open.value), way.sync)};
      }
    }
    if (made.code != 0) {
      return {.code = IoCodeFromErrno(made.code)};
    }
    const bool madePrivate = Private(plan);
    return {
        std::make_unique<TPosixNewFile>(way, std::move(plan), std::move(made.value), madePrivate)};
  }

  // Whether a new file is made for its owner alone: where it replaces a list, until it has
  // taken over that list's mode and access list, so that no one else can open it before (a
  // named file has a name from the start). Else it is made as an ordinary create makes a file:
  // 0666 less the umask, or as the folder's default access list says.
  static bool Private(const TListPlan& plan) { return plan.facts.kind != TEntryKind::kNothing; }

  static mode_t CreationMode(const TListPlan& plan) { return Private(plan) ? 0600 : 0666; }

  // Makes the file unnamed in the plan's folder. Returns it, none where the file system refuses
  // unnamed files or they cannot be linked, or the errno of the failure.
  static TSysResult<TMadeFile> MakeUnnamed(const TListPlan& plan) {
    if (!unnamedAllowed) {
      return {};
    }
    TFd fd(openat(plan.folder.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, CreationMode(plan)));
    if (!fd) {
      const int err = errno;
      return {.code = err == EOPNOTSUPP || err == EISDIR || err == EINVAL ? 0 : err};
    }
    // It can be linked to a name only through /proc, which a minimal container or a chroot may
    // lack, or hide from the user.
    struct stat file, seen;
    if (fstat(fd.Get(), &file) != 0) {
      return {.code = errno};
    }
    if (stat(ProcName(fd.Get()).c_str(), &seen) != 0) {
      const int err = errno;
      return {.code = err == ENOENT || err == EACCES || err == EPERM || err == ENOTDIR ? 0 : err};
    }
    if (file.st_dev != seen.st_dev || file.st_ino != seen.st_ino) {
      return {};
    }
    return {TMadeFile{std::move(fd), {}, file.st_dev, file.st_ino}};
  }

  // Makes the file under a temporary name beside the list's, exclusively (a planted link is
  // never followed), and registers it for the cleanup signals. Returns it, or the errno of the
  // failure.
  static TSysResult<TMadeFile> MakeNamed(const TListPlan& plan) {
    TCleanupSignalBlock block;
    const int folder = plan.folder.Get();
    TFd fd;
    auto [name, err] = ClaimTemporaryName([&](const std::string& candidate) {
      fd.Reset(openat(folder, candidate.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, CreationMode(plan)));
      return fd ? 0 : errno;
    });
    if (err != 0) {
      return {.code = err};
    }
    struct stat file;
    if (fstat(fd.Get(), &file) != 0) {
      err = errno;
    } else if (!posix::RegisterUnfinished(folder, name)) {
      err = ENAMETOOLONG;  // not one that an interrupt could remove
    }
    if (err != 0) {
      unlinkat(folder, name.c_str(), 0);  // the file goes with the failure it ends in
      return {.code = err};
    }
    return {TMadeFile{std::move(fd), std::move(name), file.st_dev, file.st_ino}};
  }

  // The file the plan judged, opened without following a link (but the system's own link of
  // /proc's) and checked to be that file. Returns it, or the errno of the failure.
  static TSysResult<TFd> OpenInPlace(const TListPlan& plan) {
    const int noFollow = plan.facts.throughSystem ? 0 : O_NOFOLLOW;
    TFd fd(
        openat(plan.folder.Get(), plan.name.c_str(), O_WRONLY | O_NOCTTY | noFollow | O_CLOEXEC));
    struct stat info;
    if (!fd || fstat(fd.Get(), &info) != 0) {
      return {.code = errno};
    }
    if (info.st_dev != plan.device || info.st_ino != plan.inode) {
      return {.code = EACCES};  // something else took the name while it was judged
    }
    return {std::move(fd)};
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
