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
  // Only a start of the disk's work: where the file system has no such call, the commit's fsync
  // does all of it; a write the disk failed fails the run here or, later, at that fsync.
  static constexpr off_t kStretch = off_t{2} << 20;
  for (; written_ - flushed_ >= kStretch; flushed_ += kStretch) {
    if (sync_file_range(fd_, flushed_, kStretch, SYNC_FILE_RANGE_WRITE) != 0 && errno != EINVAL &&
        errno != ENOSYS && errno != ESPIPE) {
      return errno;
    }
  }
  return 0;
}

}  // namespace tamrisk::platform::posix
