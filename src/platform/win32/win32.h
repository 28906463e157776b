#pragma once

// Pieces shared by the Win32 side of the platform layer.

#include <string_view>

#include "common/io_code.h"

namespace tamrisk::platform::win32 {

// The program's code for a Win32 error code (as GetLastError gives it): the message table's
// codes are the system's own numbers, so the value passes as it is.
inline TIoCode IoCodeFromWin32(unsigned long error) {
  return static_cast<TIoCode>(error);
}

// Writes all of `bytes` to the handle `handle` (a HANDLE); returns 0 or GetLastError's code.
unsigned long WriteAll(void* handle, std::string_view bytes);

// Sets up Ctrl-C, Ctrl-Break and console close so that they remove the unfinished list file
// before the process ends.
void InstallCleanupHandler();

}  // namespace tamrisk::platform::win32
