// POSIX (Linux): a list file being written, and its commit in each of its ways.

#include "platform/posix/new_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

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

TPosixNewFile::TPosixNewFile(TKind kind, TFd folder, bool folderSynced, std::string name,
                             std::string tempName, TFd fd)
    : kind_(kind),
      folder_(std::move(folder)),
      folderSynced_(folderSynced),
      name_(std::move(name)),
      tempName_(std::move(tempName)),
      fd_(std::move(fd)),
      output_(fd_.Get()) {
  struct stat info;
  if (fstat(fd_.Get(), &info) == 0) {
    device_ = info.st_dev;
    inode_ = info.st_ino;
  }
}

TPosixNewFile::~TPosixNewFile() {
  writer_.reset();
  fd_.Reset();
  Unname();
}

int TPosixNewFile::EmptyOnce() {
  if (kind_ != TKind::kInPlace || !sync_ || emptied_) {
    return 0;  // a new file is empty, and a pipe or a device cannot be emptied
  }
  emptied_ = true;
  return ftruncate(fd_.Get(), 0) == 0 ? 0 : errno;
}

TIoCode TPosixNewFile::Write(std::string_view bytes) {
  if (const int err = EmptyOnce(); err != 0) {
    return IoCodeFromErrno(err);
  }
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

TCommitEnd TPosixNewFile::Commit() {
  int err = EmptyOnce();
  if (err == 0 && writer_) {
    err = writer_->Finish();
    writer_.reset();
  }
  if (err == 0 && kind_ != TKind::kInPlace) {
    // The earlier list may have come, gone or changed while this one was made: what stands at
    // the name now decides what the new list takes over, or whether it may take its place.
    err = TakeOverAtCommit(folder_.Get(), name_, exposed_, fd_.Get(), replacing_);
  }
  if (err == 0 && sync_ && fsync(fd_.Get()) != 0) {
    err = errno;
  }
  if (err == 0) {
    switch (kind_) {
      case TKind::kInPlace:
        // A synced file is whole whatever its close says; a pipe or device has only that.
        if (const int closed = fd_.Close(); !sync_) {
          err = closed;
        }
        break;
      case TKind::kNamed:
        err = fd_.Close();
        if (err == 0) {
          err = Rename(tempName_);
        }
        break;
      case TKind::kUnnamed:
        err = LinkUnnamed();
        break;
    }
  }
  if (err == 0 && kind_ != TKind::kInPlace && exposed_) {
    // Where others may move entries, what stands at the name must be this list: its
    // temporary name may have been given to another file before the move.
    struct stat standing;
    if (fstatat(folder_.Get(), name_.c_str(), &standing, AT_SYMLINK_NOFOLLOW) != 0) {
      err = errno;
    } else if (standing.st_dev != device_ || standing.st_ino != inode_) {
      err = EACCES;
    }
  }
  bool named = false;
  if (err == 0 && kind_ != TKind::kInPlace) {
    named = true;
    err = SyncFolder();
  }
  Unname();
  return TCommitEnd{named, IoCodeFromErrno(err)};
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
  // Without something judged at the name, whatever took it since fails the move (EEXIST)
  // rather than being replaced.
  if (renameat2(folder_.Get(), from.c_str(), folder_.Get(), name_.c_str(),
                replacing_ ? 0 : RENAME_NOREPLACE) != 0) {
    return errno;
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
