#pragma once

// Pieces shared by the Win32 side of the platform layer.

#include <string>
#include <string_view>

#include "common/io_code.h"
#include "common/result.h"

namespace tamrisk::platform::win32 {

// Below the platform's interface, every operation of the Win32 side that can fail returns the
// system's code of its failure (as GetLastError gives it, a DWORD), 0 when it succeeded: alone,
// or beside what it made in a TSysResult. The code is read once, where the call that set it
// returned, and becomes the program's code (IoCodeFromWin32) where an operation of the interface
// returns.
template <typename T>
using TSysResult = TResult<T, unsigned long>;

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
