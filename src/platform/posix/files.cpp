// POSIX (Linux): new files that take their name only when they are complete.
//
// A new file starts unnamed (O_TMPFILE in the folder of its final name), so that the system
// removes it with the process however the process ends, and is linked to its name at the
// commit: straight to it when nothing stands there, else under a temporary name that is at once
// renamed over what stands there. Where the file system refuses unnamed files, the file starts
// under a temporary name beside its final one (created exclusively, so a planted link is never
// followed), which the cleanup signals remove.
//
// What stands at the name is judged without following a link: a link is replaced, never
// written through. An existing plain file gives the new one its permission bits and, where the
// process may, its owner.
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
#include "platform/posix/background_writer.h"
#include "platform/posix/cleanup_signals.h"
#include "platform/posix/fd.h"
#include "platform/posix/file_output.h"
#include "platform/posix/posix.h"

namespace tamrisk::platform {

namespace {

using posix::TCleanupSignalBlock;
using posix::TFd;

bool unnamedAllowed = true;

// What the new file takes over from what stands at its name.
struct TReplaced {
  bool exists = false;  // something stood at the name when it was looked at
  mode_t mode;
  bool keepOwner = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Judges what stands at `path` without following a link. An existing file is replaced only
// where Windows would let it be overwritten: never a folder, never a plain file without a write
// permission bit (not even for root), never one the user may not write. Returns kOk, or
// kAccessDenied for what must not be replaced.
TIoCode Inspect(const std::string& path, TReplaced& replaced) {
  const mode_t mask = umask(0);
  umask(mask);
  replaced.mode = 0666 & ~mask;
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) {
    return kOk;  // nothing there, or nothing that can be looked at: the create says which
  }
  replaced.exists = true;
  if (S_ISDIR(info.st_mode)) {
    return kAccessDenied;
  }
  if (S_ISREG(info.st_mode)) {
    if ((info.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0) {
      return kAccessDenied;
    }
    replaced.mode = info.st_mode & 0777;  // never a set-id or sticky bit
    replaced.keepOwner = info.st_uid != geteuid() || info.st_gid != getegid();
    replaced.uid = info.st_uid;
    replaced.gid = info.st_gid;
  }
  return kOk;
}

// The folder part of `path` with its final "/", "./" for none.
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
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
  // `tempPath` is the file's temporary name, empty when the file is unnamed.
  TPosixNewFile(std::string finalPath, std::string tempPath, TFd fd)
      : finalPath_(std::move(finalPath)),
        tempPath_(std::move(tempPath)),
        fd_(std::move(fd)),
        output_(fd_.Get()) {}

  // Says that something stood at the final name when the file was created, so that the commit
  // of an unnamed file need not try the name first.
  void WillReplace() { replacing_ = true; }

  ~TPosixNewFile() override {
    if (fd_) {
      writer_.reset();
      fd_.Reset();
      Unname();
    }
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

  TIoCode Commit() override {
    int err = 0;
    if (writer_) {
      err = writer_->Finish();
      writer_.reset();
    }
    if (err == 0 && fsync(fd_.Get()) != 0) {
      err = errno;
    }
    if (err == 0) {
      err = tempPath_.empty() ? LinkUnnamed() : Rename(tempPath_);
    }
    if (const int closed = fd_.Close(); err == 0) {
      err = closed;
    }
    if (err == 0) {
      TCleanupSignalBlock block;
      posix::UnregisterUnfinished();  // the name is the list's now
      tempPath_.clear();
    }
    Unname();
    return posix::IoCodeFromErrno(err);
  }

  // The descriptor of the file.
  int Descriptor() const { return fd_.Get(); }

 private:
  // Gives the unnamed file its final name. Returns 0 or the errno of the failure.
  int LinkUnnamed() {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.Get());
    if (!replacing_) {
      if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, finalPath_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return 0;
      }
      if (errno != EEXIST) {
        return errno;
      }
    }
    // Something stands at the name: link beside it and rename over it, so that the name
    // always holds a whole file, the earlier or the new one. Only a SIGKILL in between can
    // leave the temporary name behind.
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
    return rename(from.c_str(), finalPath_.c_str()) == 0 ? 0 : errno;
  }

  // Removes the file's temporary name, if it has one, and lets go of its registration.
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

  std::string finalPath_;
  std::string tempPath_;
  TFd fd_;
  posix::TFileOutput output_;
  std::unique_ptr<posix::TBackgroundWriter> writer_;
  bool replacing_ = false;
};

class TPosixFileSystem final : public TFileSystem {
 public:
  std::unique_ptr<TNewFile> Create(std::string_view name, TIoCode& code) override {
    const std::string path = posix::SystemPath(name);
    TReplaced replaced;
    if (code = Inspect(path, replaced); Failed(code)) {
      return nullptr;
    }
    std::unique_ptr<TPosixNewFile> file = unnamedAllowed ? CreateUnnamed(path, code) : nullptr;
    if (!file && !Failed(code)) {
      file = CreateNamed(path, code);
    }
    if (!file) {
      return nullptr;
    }
    if (replaced.exists) {
      file->WillReplace();
    }
    if (replaced.keepOwner) {
      // Where the process may: a user's list replaced by root stays the user's.
      [[maybe_unused]] const int ignored = fchown(file->Descriptor(), replaced.uid, replaced.gid);
    }
    if (fchmod(file->Descriptor(), replaced.mode) != 0) {
      code = posix::IoCodeFromErrno(errno);
      return nullptr;
    }
    return file;
  }

 private:
  // The file unnamed in the folder of `path`; null with `code` kOk where the file system
  // refuses unnamed files.
  static std::unique_ptr<TPosixNewFile> CreateUnnamed(const std::string& path, TIoCode& code) {
    TFd fd(open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!fd) {
      const int err = errno;
      code =
          (err == EOPNOTSUPP || err == EISDIR || err == EINVAL) ? kOk : posix::IoCodeFromErrno(err);
      return nullptr;
    }
    return std::make_unique<TPosixNewFile>(path, std::string(), std::move(fd));
  }

  // The file under a temporary name beside `path`, registered for the cleanup signals.
  static std::unique_ptr<TPosixNewFile> CreateNamed(const std::string& path, TIoCode& code) {
    std::string temp = FolderOf(path) + ".tamrisk-XXXXXX";
    TCleanupSignalBlock block;
    TFd fd(mkostemp(temp.data(), O_CLOEXEC));
    if (!fd) {
      code = posix::IoCodeFromErrno(errno);
      return nullptr;
    }
    posix::RegisterUnfinished(temp);
    return std::make_unique<TPosixNewFile>(path, std::move(temp), std::move(fd));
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
