// POSIX (Linux): a file's bytes written with write, each 2 MiB stretch handed to the disk with
// sync_file_range as soon as it is complete.

#include "platform/posix/list/file_output.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/posix/fd.h"

namespace tamrisk::platform::posix {

int TFileOutput::Write(std::string_view bytes) {
  if (const int err = WriteAll(fd_, bytes); err != 0) {
    return err;
  }
  written_ += static_cast<off_t>(bytes.size());
  // Only a start of the disk's work, which the commit's fsync finishes and checks: a failure
  // that a write of the list itself met (an I/O error, a full disk or quota) fails the run here
  // already; any other (memory the start could not have, a file system without the call) leaves
  // the work to that fsync.
  static constexpr off_t kStretch = off_t{2} << 20;
  for (; written_ - flushed_ >= kStretch; flushed_ += kStretch) {
    if (sync_file_range(fd_, flushed_, kStretch, SYNC_FILE_RANGE_WRITE) != 0 &&
        (errno == EIO || errno == ENOSPC || errno == EDQUOT)) {
      return errno;
    }
  }
  return 0;
}

}  // namespace tamrisk::platform::posix
