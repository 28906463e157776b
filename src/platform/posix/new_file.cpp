// POSIX (Linux): a list file being written, and its commit in each of its ways.

#include "platform/posix/new_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>

#include <cerrno>
#include <optional>
#include <random>
#include <system_error>

#include "platform/posix/attributes.h"
#include "platform/posix/cleanup_signals.h"
#include "platform/posix/list_target.h"
#include "platform/posix/posix.h"

namespace tamrisk::platform::posix {

std::string ProcName(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

std::string TemporaryName() {
  static std::mt19937 random(std::random_device{}());
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".tamrisk-";
  for (int i = 0; i < 10; ++i) {
    name += kLetters[random() % (sizeof kLetters - 1)];
  }
  return name;
}

TPosixNewFile::TPosixNewFile(TListWay way, TListPlan plan, std::string tempName, TFd fd,
                             bool madePrivate)
    : way_(way),
      folder_(std::move(plan.folder)),
      folderSynced_(plan.folderReadable),
      name_(std::move(plan.name)),
      exposed_(plan.facts.exposed),
      throughSystem_(plan.facts.throughSystem),
      tempName_(std::move(tempName)),
      fd_(std::move(fd)),
      private_(madePrivate),
      output_(fd_.Get()),
      device_(plan.device),
      inode_(plan.inode) {
  struct stat info;
  if (way_.way != TWay::kInPlace && fstat(fd_.Get(), &info) == 0) {
    device_ = info.st_dev;
    inode_ = info.st_ino;
  }
}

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

TCommitEnd TPosixNewFile::Commit(std::span<const std::string_view> rest) {
  if (way_.way == TWay::kInPlace) {
    return CommitInPlace(rest);
  }
  for (const std::string_view piece : rest) {
    if (const TIoCode code = Write(piece); Failed(code)) {
      return TCommitEnd(code);
    }
  }
  return CommitNew();
}

int TPosixNewFile::AtItsName() const {
  // A link of /proc's is followed, as the file was reached through it; any other entry is taken
  // for itself.
  struct stat standing;
  if (fstatat(folder_.Get(), name_.c_str(), &standing, throughSystem_ ? 0 : AT_SYMLINK_NOFOLLOW) !=
      0) {
    return errno == ENOENT ? EACCES : errno;
  }
  return standing.st_dev == device_ && standing.st_ino == inode_ ? 0 : EACCES;
}

int TPosixNewFile::RoomFor(std::span<const std::string_view> rest) const {
  std::uint64_t size = 0;
  for (const std::string_view piece : rest) {
    size += piece.size();
  }
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      size > limit.rlim_cur) {
    return EFBIG;
  }
  // The file's own blocks are freed as it is emptied; a privileged process may use the blocks
  // kept for it too. (A quota, or another writer, may still take the room meanwhile.)
  struct stat file;
  struct statvfs disk;
  if (fstat(fd_.Get(), &file) != 0 || fstatvfs(fd_.Get(), &disk) != 0) {
    return 0;  // nothing to go by: the writes will tell
  }
  const std::uint64_t free = (geteuid() == 0 ? disk.f_bfree : disk.f_bavail) * disk.f_frsize;
  const std::uint64_t own = static_cast<std::uint64_t>(file.st_blocks) * 512;
  return size > free + own ? ENOSPC : 0;
}

TCommitEnd TPosixNewFile::CommitInPlace(std::span<const std::string_view> rest) {
  using TLeft = TCommitEnd::TLeft;
  const auto failed = [](int err, TLeft left) { return TCommitEnd(IoCodeFromErrno(err), left); };
  // A pipe or a device keeps nothing of what it had: whatever reached it is a part of the list.
  const TLeft written = way_.sync ? TLeft::kLost : TLeft::kPart;
  // Everything that can fail but the writes themselves comes before the file is emptied. Another
  // run writing the same list in place waits for this one's lock, and writes after it.
  while (flock(fd_.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      break;  // a file system without such locks: the file is written without one
    }
  }
  if (const int err = AtItsName(); err != 0) {
    return failed(err, TLeft::kEarlier);
  }
  {
    // A file is written whole once emptied, whatever signal comes meanwhile; a pipe or a device
    // may wait on its reader without end, and is left to the signals.
    std::optional<TCleanupSignalBlock> block;
    if (way_.sync) {
      block.emplace();
      if (const int err = RoomFor(rest); err != 0) {
        return failed(err, TLeft::kEarlier);  // a full disk found before it could cost anything
      }
      if (ftruncate(fd_.Get(), 0) != 0) {
        const int err = errno;
        struct stat now;
        return failed(
            err, fstat(fd_.Get(), &now) == 0 && now.st_size > 0 ? TLeft::kEarlier : TLeft::kLost);
      }
    }
    for (const std::string_view piece : rest) {
      if (const int err = WriteAll(fd_.Get(), piece); err != 0) {
        return failed(err, written);
      }
    }
    if (way_.sync && fsync(fd_.Get()) != 0) {
      return failed(errno, written);
    }
  }
  if (const int err = AtItsName(); err != 0) {
    return failed(err, written);  // the name was given to something else meanwhile
  }
  // A synced file is whole whatever its close says; a pipe or a device has only that.
  const int closed = fd_.Close();
  return way_.sync ? TCommitEnd() : failed(closed, written);
}

TCommitEnd TPosixNewFile::CommitNew() {
  using TLeft = TCommitEnd::TLeft;
  int err = 0;
  if (writer_) {
    err = writer_->Finish();
    writer_.reset();
  }
  // The earlier list may have come, gone or changed while this one was made: what stands at the
  // name now decides what the new list takes over, or whether it may take its place.
  TListFacts facts;
  TCarried carried;
  if (err == 0) {
    err = FactsAtCommit(folder_.Get(), name_, exposed_, facts, carried);
    facts.unnamedFiles = way_.way == TWay::kReplaceUnnamed;
  }
  if (err == 0 && !Replaces(DecideListWay(facts))) {
    err = EACCES;  // what stands there now would be refused, or written in place
  }
  if (err == 0) {
    replacing_ = facts.kind != TEntryKind::kNothing;
    if (replacing_) {
      err = CarryOver(carried, fd_.Get());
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
    return TCommitEnd(IoCodeFromErrno(err));
  }
  if (exposed_) {
    // Where others may move entries, another file may hold the name by now: the new list has
    // taken the earlier one's place all the same.
    if (const int moved = AtItsName(); moved != 0) {
      Unname();
      return TCommitEnd(IoCodeFromErrno(moved), TLeft::kTaken);
    }
  }
  err = SyncFolder();
  Unname();
  if (err != 0) {
    return TCommitEnd(IoCodeFromErrno(err), TLeft::kNamed);
  }
  TCommitEnd end;
  end.dropped = std::move(carried.dropped);
  return end;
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
  std::string temp;
  if (const int err = ClaimTemporaryName(temp,
                                         [&](const std::string& name) {
                                           return linkat(AT_FDCWD, self.c_str(), folder_.Get(),
                                                         name.c_str(), AT_SYMLINK_FOLLOW) == 0
                                                      ? 0
                                                      : errno;
                                         });
      err != 0) {
    return err;
  }
  const int err = Rename(temp);
  if (err != 0) {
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
