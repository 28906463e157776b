#pragma once

// POSIX: the bytes of a new file, written to its descriptor in order.

#include <sys/types.h>

#include <string_view>

#include "platform/posix/list/background_writer.h"

namespace tamrisk::platform::posix {

// Writes bytes to the open file `fd` in order. On Linux the disk is also set to work on every
// 2 MiB stretch once it is written, so that the final fsync waits only for the last stretch.
class TFileOutput final : public TByteOutput {
 public:
  explicit TFileOutput(int fd) : fd_(fd) {}

  // Writes all of `bytes`. Returns 0 or the errno of the failure.
  int Write(std::string_view bytes) override;

  // The bytes written so far.
  off_t Written() const { return written_; }

 private:
  int fd_;
  off_t written_ = 0;
  off_t flushed_ = 0;  // where the stretches handed to the disk end
};

}  // namespace tamrisk::platform::posix
