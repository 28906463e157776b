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
// Past its first MiB a file is written by a second thread (see background_writer.h).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <random>
#include <system_error>

#include "common/errors.h"
#include "platform/platform.h"
#include "platform/posix/attributes.h"
#include "platform/posix/background_writer.h"
#include "platform/posix/cleanup_signals.h"
#include "platform/posix/fd.h"
#include "platform/posix/file_output.h"
#include "platform/posix/list_target.h"
#include "platform/posix/posix.h"

namespace tamrisk::platform {

namespace {

using posix::FolderOf;
using posix::TCleanupSignalBlock;
using posix::TFd;
using posix::TListTarget;
using posix::TWay;

bool unnamedAllowed = true;

// The name through which the system reaches the open file `fd`.
std::string ProcName(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// Whether the unnamed file `fd` can be linked to a name: only through /proc, which a minimal
// container or a chroot may lack.
bool CanBeLinked(int fd) {
  struct stat file, seen;
  return fstat(fd, &file) == 0 && stat(ProcName(fd).c_str(), &seen) == 0 &&
         file.st_dev == seen.st_dev && file.st_ino == seen.st_ino;
}

// A name for a temporary file in `folder` that no file is likely to have.
std::string TemporaryName(const std::string& folder) {
  static std::mt19937 random(std::random_device{}());
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = folder + ".tamrisk-";
  for (int i = 0; i < 10; ++i) {
    name += kLetters[random() % (sizeof kLetters - 1)];
  }
  return name;
}

class TPosixNewFile final : public TNewFile {
 public:
  enum class TKind {
    kUnnamed,  // replaces the list; linked to its name at the commit
    kNamed,    // replaces the list; renamed from `tempPath` at the commit
    kInPlace,  // the list's own file, written where it is
  };

  TPosixNewFile(TKind kind, std::string finalPath, std::string tempPath, TFd fd)
      : kind_(kind),
        finalPath_(std::move(finalPath)),
        tempPath_(std::move(tempPath)),
        fd_(std::move(fd)),
        output_(fd_.Get()) {}

  // Says that something stood at the final name when the file was created, so that the commit
  // of an unnamed file need not try the name first.
  void WillReplace() { replacing_ = true; }

  // Says that the file is a pipe or a device: its bytes need no sync.
  void NoSync() { sync_ = false; }

  ~TPosixNewFile() override {
    writer_.reset();
    fd_.Reset();
    Unname();
  }

  TPosixNewFile(const TPosixNewFile&) = delete;
  TPosixNewFile& operator=(const TPosixNewFile&) = delete;

  TIoCode Write(std::string_view bytes) override {
    int err = 0;
    if (writer_) {
      err = writer_->Put(bytes);
    } else {
      err = output_.Write(bytes);
      if (err == 0 && output_.Written() >= kDirectMax) {
        try {
          writer_ = std::make_unique<posix::TBackgroundWriter>(output_, kWriterBuffers,
                                                               kWriterBufferSize);
        } catch (const std::system_error&) {
          // No second thread: the file is written by this one.
        }
      }
    }
    return posix::IoCodeFromErrno(err);
  }

  // Once fsync has succeeded the list is whole on disk. Every failure that the way allows is
  // found before the list takes its name, a failing close among them (network file systems
  // report late write errors there); after that, nothing can fail the commit.
  TIoCode Commit() override {
    int err = 0;
    if (writer_) {
      err = writer_->Finish();
      writer_.reset();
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
            err = Rename(tempPath_);
          }
          break;
        case TKind::kUnnamed:
          err = LinkUnnamed();
          break;
      }
    }
    Unname();
    return posix::IoCodeFromErrno(err);
  }

  // The descriptor of the file.
  int Descriptor() const { return fd_.Get(); }

 private:
  // Gives the unnamed file its final name. Returns 0 or the errno of the failure.
  int LinkUnnamed() {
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
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, finalPath_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return 0;
      }
      if (errno != EEXIST) {
        return errno;
      }
    }
    // Something stands at the name: link beside it and rename over it, so that the name
    // always holds a whole file, the earlier or the new one. A SIGKILL in between leaves the
    // temporary name behind: no call links and replaces in one.
    TCleanupSignalBlock block;
    for (int attempt = 0;; ++attempt) {
      const std::string temp = TemporaryName(FolderOf(finalPath_));
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        const int err = Rename(temp);
        if (err != 0) {
          unlink(temp.c_str());
        }
        return err;
      }
      if (errno != EEXIST || attempt == 16) {
        return errno;
      }
    }
  }

  // Moves the file from `from` over its final name. Returns 0 or the errno of the failure.
  int Rename(const std::string& from) {
    TCleanupSignalBlock block;
    if (rename(from.c_str(), finalPath_.c_str()) != 0) {
      return errno;
    }
    if (from == tempPath_) {
      posix::UnregisterUnfinished();  // the name is the list's now
      tempPath_.clear();
    }
    return 0;
  }

  // Removes the file's temporary name, if it still has one, and lets go of its registration.
  void Unname() {
    if (!tempPath_.empty()) {
      TCleanupSignalBlock block;
      unlink(tempPath_.c_str());
      posix::UnregisterUnfinished();
      tempPath_.clear();
    }
  }

  // A file's first MiB is written directly: a small file is not worth a thread.
  static constexpr off_t kDirectMax = off_t{1} << 20;
  // Past it, the second thread writes from this many buffers of this size.
  static constexpr std::size_t kWriterBuffers = 8;
  static constexpr std::size_t kWriterBufferSize = std::size_t{256} << 10;

  TKind kind_;
  std::string finalPath_;
  std::string tempPath_;
  TFd fd_;
  posix::TFileOutput output_;
  std::unique_ptr<posix::TBackgroundWriter> writer_;
  bool replacing_ = false;
  bool sync_ = true;
};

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
    for (int attempt = 0;; ++attempt) {
      std::string temp = TemporaryName(FolderOf(path));
      TFd fd(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (fd) {
        posix::RegisterUnfinished(temp);
        return std::make_unique<TPosixNewFile>(TKind::kNamed, path, std::move(temp), std::move(fd));
      }
      if (errno != EEXIST || attempt == 16) {
        code = posix::IoCodeFromErrno(errno);
        return nullptr;
      }
    }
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
