#pragma once

// POSIX: the owner of a file descriptor, and writing to one. Every descriptor the program opens
// is held in a TFd, so that it is closed exactly once, on every path, and its ownership moves
// with the value.

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

namespace tamrisk::platform::posix {

class TFd {
 public:
  TFd() = default;
  // Takes ownership of `fd`; -1 for none.
  explicit TFd(int fd) : fd_(fd) {}
  TFd(TFd&& other) noexcept : fd_(other.Release()) {}
  TFd& operator=(TFd&& other) noexcept {
    if (this != &other) {
      Reset(other.Release());
    }
    return *this;
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() { Reset(); }

  // The descriptor, -1 when none is held.
  int Get() const { return fd_; }
  // Whether a descriptor is held.
  explicit operator bool() const { return fd_ >= 0; }

  // Gives up ownership: returns the descriptor, which the caller now closes.
  int Release() { return std::exchange(fd_, -1); }

  // Closes the descriptor held, if any, and takes `fd` instead.
  void Reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

  // Closes the descriptor and returns 0, or the errno of a failed close: a file's last
  // write error may show only here. A descriptor is gone after close whatever it returns.
  int Close() {
    const int fd = Release();
    return fd < 0 || ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

// Writes all of `bytes` to `fd`, going on after partial writes and interruptions. Returns 0 or
// the errno of the failure.
int WriteAll(int fd, std::string_view bytes);

}  // namespace tamrisk::platform::posix
