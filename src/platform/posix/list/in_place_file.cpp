// POSIX (Linux): a list written in place, and its commit.

#include "platform/posix/list/in_place_file.h"

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/posix/errors.h"
#include "platform/posix/fd.h"
#include "platform/posix/list/cleanup_signals.h"

namespace tamrisk::platform::posix {

TPosixInPlaceFile::TPosixInPlaceFile(TListPlan plan, TFd fd, bool sync)
    : folder_(std::move(plan.folder)),
      name_(std::move(plan.name)),
      throughSystem_(plan.facts.throughSystem),
      device_(plan.device),
      inode_(plan.inode),
      fd_(std::move(fd)),
      sync_(sync) {}

TIoCode TPosixInPlaceFile::Write(std::string_view) {
  return IoCodeFromErrno(EBADF);
}

int TPosixInPlaceFile::RoomFor(std::span<const std::string_view> rest) const {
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

TResult<TCommitted> TPosixInPlaceFile::Commit(std::span<const std::string_view> rest) {
  using TLeft = TCommitted::TLeft;
  const auto failed = [](int err, TLeft left) {
    return TResult<TCommitted>{TCommitted{.left = left}, IoCodeFromErrno(err)};
  };
  // A pipe or a device keeps nothing of what it had: whatever reached it is a part of the list.
  const TLeft written = sync_ ? TLeft::kLost : TLeft::kPart;
  // Everything that can fail but the writes themselves comes before the file is emptied. Another
  // run writing the same list in place waits for this one's lock, and writes after it.
  while (flock(fd_.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      break;  // a file system without such locks: the file is written without one
    }
  }
  if (const int err = StillAtName(folder_.Get(), name_, throughSystem_, device_, inode_);
      err != 0) {
    return failed(err, TLeft::kEarlier);
  }
  {
    // A file is written whole once emptied, whatever signal comes meanwhile; a pipe or a device
    // may wait on its reader without end, and is left to the signals.
    std::optional<TCleanupSignalBlock> block;
    if (sync_) {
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
    if (sync_ && fsync(fd_.Get()) != 0) {
      return failed(errno, written);
    }
  }
  if (const int err = StillAtName(folder_.Get(), name_, throughSystem_, device_, inode_);
      err != 0) {
    return failed(err, written);  // the name was given to something else meanwhile
  }
  // A synced file is whole whatever its close says; a pipe or a device has only that.
  const int closed = fd_.Close();
  return sync_ ? TResult<TCommitted>{} : failed(closed, written);
}

}  // namespace tamrisk::platform::posix
