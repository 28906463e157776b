// POSIX: plain writes, and errno values turned into the program's I/O error codes.

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/errors.h"
#include "platform/posix/posix.h"

namespace tamrisk::platform::posix {

std::string SystemWords(int number) {
  return std::strerror(number);
}

TIoCode IoCodeFromErrno(int err) {
  switch (err) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
    case ELOOP:
      return kInvalidFilename;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return kAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case ENOMEM:
      return kOutOfMemory;
    case 0:
      return kOk;
    default:
      // Any other errno keeps its number and the system's words: EIO gives "I/O error 5:
      // Input/output error", not the table's message for 5.
      return SystemIoCode(err);
  }
}

// After a failure, what earlier passes wrote stays written.
int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      // The signal came before any byte was written, so the same bytes are tried again.
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    // A write may take only part: 4096 of 10000 bytes leaves 5904 for the next pass.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace tamrisk::platform::posix
