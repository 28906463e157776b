#pragma once

// POSIX: what the system's errno values mean to the program.

#include <string>

#include "common/io_code.h"

namespace tamrisk::platform::posix {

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
