#pragma once

// Pieces shared by the Win32 side of the platform layer.

#include <string>
#include <string_view>

#include "common/io_code.h"

namespace tamrisk::platform::win32 {

// The program's code for a Win32 error code (as GetLastError gives it): kOk for 0, the message
// table's codes where the meaning is the same (they are the system's own numbers for missing
// files and paths, too many open files and access refused; a full disk is kDiskFull),
// kOutOfMemory for memory running out, and the system's own code otherwise.
TIoCode IoCodeFromWin32(unsigned long error);

// The system's own words for the Win32 error code `number`.
std::string SystemWords(int number);

// Writes all of `bytes` to the handle `handle` (a HANDLE); returns 0 or GetLastError's code.
unsigned long WriteAll(void* handle, std::string_view bytes);

// Sets up Ctrl-C, Ctrl-Break and console close so that they remove the unfinished list file
// before the process ends.
void InstallCleanupHandler();

}  // namespace tamrisk::platform::win32
