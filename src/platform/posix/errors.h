#pragma once

// POSIX: what the system's errno values mean to the program.

#include <string>

#include "common/io_code.h"
#include "common/result.h"

namespace tamrisk::platform::posix {

// Below the platform's interface, every operation of the POSIX side that can fail returns the
// errno of its failure, 0 when it succeeded: alone, or beside what it made in a TSysResult. The
// errno is read once, where the call that set it returned, and becomes the program's code
// (IoCodeFromErrno) where an operation of the interface returns.
template <typename T>
using TSysResult = TResult<T, int>;

// The program's code for an errno value: kOk for 0, the codes of the message table where the
// meaning matches (missing file, invalid or over-long name, too many open files, access
// refused, full disk), kOutOfMemory for ENOMEM, and the system's own code otherwise.
TIoCode IoCodeFromErrno(int err);

// The system's words for the errno value `number`.
std::string SystemWords(int number);

// Whether `err`, the failure of opening a folder or of following a link, comes from the path
// itself (missing, not a folder, refused, a loop of links, too long): a folder then lists
// nothing, and a link counts as a file. Anything else is a failure of the system that the run
// must not pass over.
bool IsPathFault(int err);

}  // namespace tamrisk::platform::posix
