// POSIX: the standard streams as file descriptors 0, 1 and 2, bytes unchanged.

#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace tamrisk::platform {

namespace {

class TPosixConsole final : public TConsole {
 public:
  TIoCode WriteOut(std::string_view bytes) override {
    out_.append(bytes);
    return out_.size() >= kBufferSize ? FlushOut() : kOk;
  }

  TIoCode FlushOut() override {
    const int err = posix::WriteAll(STDOUT_FILENO, out_);
    out_.clear();
    return posix::IoCodeFromErrno(err);
  }

  TIoCode ReadLine() override {
    // One byte at a time, so that nothing past the line is taken from a shared input.
    for (;;) {
      char c;
      const ssize_t got = read(STDIN_FILENO, &c, 1);
      if (got == 0) {
        return kOk;
      }
      if (got < 0) {
        if (errno == EINTR) {
          continue;
        }
        if (errno == EPIPE || errno == EBADF) {
          return kOk;  // a broken or closed input is the end of the input
        }
        return posix::IoCodeFromErrno(errno);
      }
      if (c == '\n' || c == 0x1A) {
        return kOk;
      }
    }
  }

  void WriteErr(std::string_view bytes) override { posix::WriteAll(STDERR_FILENO, bytes); }

 private:
  static constexpr std::size_t kBufferSize = 4096;
  std::string out_;
};

}  // namespace

TConsole& ProcessConsole() {
  static TPosixConsole console;
  return console;
}

}  // namespace tamrisk::platform
