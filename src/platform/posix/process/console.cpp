// POSIX: the standard streams as file descriptors 0, 1 and 2, bytes unchanged.

#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/errors.h"
#include "platform/posix/fd.h"

namespace tamrisk::platform {

namespace {

class TPosixConsole final : public TConsole {
 public:
  TResult<std::size_t> ReadIn(std::span<char> into) override {
    for (;;) {
      const ssize_t got = read(STDIN_FILENO, into.data(), into.size());
      if (got >= 0) {
        return {static_cast<std::size_t>(got)};
      }
      const int err = errno;
      if (err == EPIPE || err == EBADF) {
        return {};  // an input with no other end: the end of the input
      }
      if (err != EINTR) {
        return {.code = posix::IoCodeFromErrno(err)};
      }
    }
  }

  TIoCode WriteOut(std::string_view bytes) override {
    return posix::IoCodeFromErrno(posix::WriteAll(STDOUT_FILENO, bytes));
  }

  void WriteErr(std::string_view bytes) override { posix::WriteAll(STDERR_FILENO, bytes); }
};

}  // namespace

TConsole& ProcessConsole() {
  static TPosixConsole console;
  return console;
}

}  // namespace tamrisk::platform
