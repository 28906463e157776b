// POSIX (Linux): a new list file being written, and its commit in each of its ways.

#include "platform/posix/list/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "platform/posix/errors.h"
#include "platform/posix/list/attributes.h"
#include "platform/posix/list/cleanup_signals.h"
#include "platform/posix/list/list_target.h"

namespace tamrisk::platform::posix {

std::string ProcName(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

std::string RandomTemporaryName() {
  static std::mt19937 random(std::random_device{}());
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".tamrisk-";
  for (int i = 0; i < 10; ++i) {
    name += kLetters[random() % (sizeof kLetters - 1)];
  }
  return name;
}

TPosixNewFile::TPosixNewFile(TListWay way, TListPlan plan, TMadeFile file, bool madePrivate)
    : way_(way),
      folder_(std::move(plan.folder)),
      folderSynced_(plan.folderReadable),
      name_(std::move(plan.name)),
      exposed_(plan.facts.exposed),
      tempName_(std::move(file.tempName)),
      fd_(std::move(file.fd)),
      private_(madePrivate),
      output_(fd_.Get()),
      device_(file.device),
      inode_(file.inode) {}

TPosixNewFile::~TPosixNewFile() {
  writer_.reset();
  fd_.Reset();
  Unname();
}

TIoCode TPosixNewFile::Write(std::string_view bytes) {
  int err = 0;
  if (writer_) {
    err = writer_->Put(bytes);
  } else {
    err = output_.Write(bytes);
    if (err == 0 && output_.Written() >= kDirectMax) {
      try {
        writer_ = std::make_unique<TBackgroundWriter>(output_, kWriterBuffers, kWriterBufferSize);
      } catch (const std::system_error&) {
        // No second thread: the file is written by this one.
      }
    }
  }
  return IoCodeFromErrno(err);
}

TResult<TCommitted> TPosixNewFile::Commit(std::span<const std::string_view> rest) {
  for (const std::string_view piece : rest) {
    if (const TIoCode code = Write(piece); Failed(code)) {
      return {.code = code};
    }
  }
  return CommitNew();
}

TResult<TCommitted> TPosixNewFile::CommitNew() {
  using TLeft = TCommitted::TLeft;
  int err = 0;
  if (writer_) {
    err = writer_->Finish();
    writer_.reset();
  }
  // The earlier list may have come, gone or changed while this one was made: what stands at the
  // name now decides what the new list takes over, or whether it may take its place.
  TStanding standing;
  if (err == 0) {
    TSysResult<TStanding> now = FactsAtCommit(folder_.Get(), name_, exposed_);
    err = now.code;
    standing = std::move(now.value);
    standing.facts.unnamedFiles = way_.way == TWay::kReplaceUnnamed;
  }
  if (err == 0 && !Replaces(DecideListWay(standing.facts))) {
    err = EACCES;  // what stands there now would be refused, or written in place
  }
  std::vector<TDropped> dropped;
  if (err == 0) {
    replacing_ = standing.facts.kind != TEntryKind::kNothing;
    if (replacing_) {
      TSysResult<std::vector<TDropped>> carried = CarryOver(standing.carried, fd_.Get());
      err = carried.code;
      dropped = std::move(carried.value);
    } else if (private_) {
      err = GiveNewFileMode(folder_.Get(), fd_.Get());  // the earlier list is gone meanwhile
    }
  }
  if (err == 0 && fsync(fd_.Get()) != 0) {
    err = errno;
  }
  if (err == 0) {
    if (way_.way == TWay::kReplaceNamed) {
      err = fd_.Close();
      if (err == 0) {
        err = Rename(tempName_);
      }
    } else {
      err = LinkUnnamed();
    }
  }
  if (err != 0) {
    Unname();
    return {.code = IoCodeFromErrno(err)};
  }
  if (exposed_) {
    // Where others may move entries, another file may hold the name by now: the new list has
    // taken the earlier one's place all the same.
    if (const int moved = StillAtName(folder_.Get(), name_, false, device_, inode_); moved != 0) {
      Unname();
      return {TCommitted{.left = TLeft::kTaken}, IoCodeFromErrno(moved)};
    }
  }
  err = SyncFolder();
  Unname();
  if (err != 0) {
    return {TCommitted{.left = TLeft::kNamed}, IoCodeFromErrno(err)};
  }
  return {TCommitted{.dropped = std::move(dropped)}};
}

int TPosixNewFile::LinkUnnamed() {
  // The file is closed, and its close checked, before it is linked: a second descriptor
  // keeps it alive for the link.
  TFd spare(fcntl(fd_.Get(), F_DUPFD_CLOEXEC, 0));
  if (!spare) {
    return errno;
  }
  if (const int err = fd_.Close(); err != 0) {
    return err;
  }
  fd_ = std::move(spare);
  const std::string self = ProcName(fd_.Get());
  if (!replacing_) {
    // Nothing stood there a moment ago; whatever took the name since was never judged, so it
    // fails the link (EEXIST) rather than being replaced.
    return linkat(AT_FDCWD, self.c_str(), folder_.Get(), name_.c_str(), AT_SYMLINK_FOLLOW) == 0
               ? 0
               : errno;
  }
  // Something stands at the name: link beside it and rename over it, so that the name
  // always holds a whole file, the earlier or the new one. A SIGKILL in between leaves the
  // temporary name behind: no call links and replaces in one.
  TCleanupSignalBlock block;
  const auto [temp, claimErr] = ClaimTemporaryName([&](const std::string& name) {
    return linkat(AT_FDCWD, self.c_str(), folder_.Get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0
               ? 0
               : errno;
  });
  if (claimErr != 0) {
    return claimErr;
  }
  const int err = Rename(temp);
  if (err != 0) {
    // The commit fails with the rename's failure; the name made for it goes with it, as far as
    // it can, as the one a signal would have taken.
    unlinkat(folder_.Get(), temp.c_str(), 0);
  }
  return err;
}

int TPosixNewFile::Rename(const std::string& from) {
  TCleanupSignalBlock block;
  // Where others may move entries, the temporary name may have been given to another file: only
  // this file is moved over the list.
  struct stat moved;
  if (fstatat(folder_.Get(), from.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? EACCES : errno;
  }
  if (moved.st_dev != device_ || moved.st_ino != inode_) {
    return EACCES;
  }
  // Without something judged at the name, whatever took it since fails the move (EEXIST)
  // rather than being replaced; where the file system takes no such flag, a link fails so, and
  // the temporary name goes after it.
  if (renameat2(folder_.Get(), from.c_str(), folder_.Get(), name_.c_str(),
                replacing_ ? 0 : RENAME_NOREPLACE) != 0) {
    if (replacing_ || errno != EINVAL ||
        linkat(folder_.Get(), from.c_str(), folder_.Get(), name_.c_str(), 0) != 0) {
      return errno;
    }
    unlinkat(folder_.Get(), from.c_str(), 0);
  }
  if (from == tempName_) {
    UnregisterUnfinished();  // the name is the list's now
    tempName_.clear();
  }
  return 0;
}

int TPosixNewFile::SyncFolder() {
  // A folder the process may not read cannot be opened to be synced.
  if (folderSynced_ && fsync(folder_.Get()) != 0) {
    return errno;
  }
  return 0;
}

void TPosixNewFile::Unname() {
  if (!tempName_.empty()) {
    TCleanupSignalBlock block;
    unlinkat(folder_.Get(), tempName_.c_str(), 0);
    UnregisterUnfinished();
    tempName_.clear();
  }
}

}  // namespace tamrisk::platform::posix
