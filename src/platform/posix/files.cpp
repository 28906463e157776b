// POSIX: new files written under a temporary name beside the final one and renamed over it
// when complete. The temporary file is created exclusively (O_EXCL through mkstemp, so a
// planted link is never followed) and removed on every failure, and by SIGINT, SIGTERM or
// SIGHUP while it exists.
//
// Past its first MiB a file is written by a second thread: the bytes handed to Write are
// copied into one of a few fixed buffers, and the thread writes each full one, so that the
// system's work of taking the bytes in runs beside the program's work of producing them. On
// Linux the disk is also set to work on every 2 MiB stretch once it is written, so that the
// commit waits only for the last stretch.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "common/errors.h"
#include "platform/platform.h"
#include "platform/posix/background_writer.h"
#include "platform/posix/posix.h"

namespace tamrisk::platform {

namespace {

// The one unfinished file of the process, for the signal handler. The handler may only read
// plain memory, so the path is kept in a fixed array.
char pendingPath[4096];
volatile std::sig_atomic_t pendingSet = 0;

void RemovePendingAndDie(int signal) {
  if (pendingSet) {
    unlink(pendingPath);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Holds back the cleanup signals while the unfinished file is created or let go, so that it is
// never left behind between its creation and its registration.
class TSignalBlock {
 public:
  TSignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
      sigaddset(&set, signal);
    }
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~TSignalBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  TSignalBlock(const TSignalBlock&) = delete;
  TSignalBlock& operator=(const TSignalBlock&) = delete;

 private:
  sigset_t old_;
};

// The mode a newly created file gets: 0666 less the process's umask.
mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Writes bytes to a file in order and has the disk start on each full stretch written.
// Returns 0 or the errno of the failure.
class TFileOutput final : public posix::TByteOutput {
 public:
  explicit TFileOutput(int fd) : fd_(fd) {}

  int Write(std::string_view bytes) override {
    if (const int err = posix::WriteAll(fd_, bytes); err != 0) {
      return err;
    }
    written_ += static_cast<off_t>(bytes.size());
#if defined(__linux__)
    // Advisory: a failure shows at the commit's fsync.
    static constexpr off_t kStretch = off_t{2} << 20;
    for (; written_ - flushed_ >= kStretch; flushed_ += kStretch) {
      sync_file_range(fd_, flushed_, kStretch, SYNC_FILE_RANGE_WRITE);
    }
#endif
    return 0;
  }

  // The bytes written so far.
  off_t Written() const {
    return written_;
  }

 private:
  int fd_;
  off_t written_ = 0;
  off_t flushed_ = 0;  // where the stretches handed to the disk end
};

class TPosixNewFile final : public TNewFile {
 public:
  TPosixNewFile(std::string finalPath, std::string tempPath, int fd)
      : finalPath_(std::move(finalPath)), tempPath_(std::move(tempPath)), fd_(fd), output_(fd) {}

  ~TPosixNewFile() override {
    if (fd_ >= 0) {
      Abandon();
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
    if (err == 0 && fsync(fd_) != 0) {
      err = errno;
    }
    if (close(fd_) != 0 && err == 0) {
      err = errno;
    }
    fd_ = -1;
    if (err == 0 && rename(tempPath_.c_str(), finalPath_.c_str()) != 0) {
      err = errno;
    }
    if (err != 0) {
      unlink(tempPath_.c_str());
    }
    Unregister();
    return posix::IoCodeFromErrno(err);
  }

 private:
  void Abandon() {
    writer_.reset();
    close(fd_);
    fd_ = -1;
    unlink(tempPath_.c_str());
    Unregister();
  }

  static void Unregister() {
    TSignalBlock block;
    pendingSet = 0;
  }

  std::string finalPath_;
  std::string tempPath_;
  // A file's first MiB is written directly: a small file is not worth a thread.
  static constexpr off_t kDirectMax = off_t{1} << 20;
  // Past it, the second thread writes from this many buffers of this size.
  static constexpr std::size_t kWriterBuffers = 8;
  static constexpr std::size_t kWriterBufferSize = std::size_t{256} << 10;

  int fd_;
  TFileOutput output_;
  std::unique_ptr<posix::TBackgroundWriter> writer_;
};

class TPosixFileSystem final : public TFileSystem {
 public:
  std::unique_ptr<TNewFile> Create(std::string_view name, TIoCode& code) override {
    const std::string path = posix::SystemPath(name);

    // An existing file is replaced only where Windows would let it be overwritten: never a
    // folder, never a file without a write permission bit (not even for root), never one the
    // user may not write.
    mode_t mode = NewFileMode();
    struct stat info;
    if (stat(path.c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode) || (info.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0) {
        code = kAccessDenied;
        return nullptr;
      }
      mode = info.st_mode & 07777;
    }

    const std::size_t slash = path.rfind('/');
    std::string temp = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    temp += ".tamrisk-XXXXXX";

    TSignalBlock block;
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
      code = posix::IoCodeFromErrno(errno);
      return nullptr;
    }
    if (temp.size() < sizeof pendingPath) {
      std::memcpy(pendingPath, temp.c_str(), temp.size() + 1);
      pendingSet = 1;
    }
    auto file = std::make_unique<TPosixNewFile>(path, temp, fd);
    if (fchmod(fd, mode) != 0) {
      code = posix::IoCodeFromErrno(errno);
      return nullptr;
    }
    return file;
  }
};

}  // namespace

namespace posix {

void InstallCleanupHandlers() {
  struct sigaction action = {};
  action.sa_handler = RemovePendingAndDie;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the process was started to ignore (nohup, for one) stays ignored.
    struct sigaction old;
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
      sigaction(signal, &action, nullptr);
    }
  }
}

}  // namespace posix

TFileSystem& DiskFiles() {
  static TPosixFileSystem files;
  return files;
}

}  // namespace tamrisk::platform
