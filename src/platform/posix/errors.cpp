// POSIX: errno values turned into the program's I/O error codes and the system's words.

#include <cerrno>
#include <cstring>

#include "common/errors.h"
#include "platform/posix/errors.h"

namespace tamrisk::platform::posix {

// Two independent switches sort errno values, one choosing the code a failure is reported with,
// the other whether an unopenable folder is passed over, so a newly handled value may need a place
// in both.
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
      // EIO, 5 on Linux, comes here and stays distinct from the table's own 5, access denied.
      return SystemIoCode(err);
  }
}

bool IsPathFault(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case ELOOP:
    case ENAMETOOLONG:
      return true;
    // EMFILE and ENOMEM end here, so FolderFailure stops the scan rather than reporting the folder
    // as unlisted.
    default:
      return false;
  }
}

}  // namespace tamrisk::platform::posix
