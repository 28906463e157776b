// POSIX: errno values to the program's I/O error codes.

#include <cerrno>

#include "common/errors.h"
#include "platform/posix/posix.h"

namespace tamrisk::platform::posix {

// Folds errno values that mean the same trouble with a file's name, access or space into one
// program code.
int IoCodeFromErrno(int err) {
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
    default:
      // Zero comes through here unchanged too, so Create can convert PlanList's result before
      // testing it for failure.
      return err;
  }
}

}  // namespace tamrisk::platform::posix
