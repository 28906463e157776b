#pragma once

// Pieces shared by the Win32 side of the platform layer.

#include <string_view>

namespace tamrisk::platform::win32 {

// Writes all of `bytes` to the handle `handle` (a HANDLE); returns 0 or GetLastError's code.
unsigned long WriteAll(void* handle, std::string_view bytes);

// Sets up Ctrl-C, Ctrl-Break and console close so that they remove the unfinished list file
// before the process ends.
void InstallCleanupHandler();

}  // namespace tamrisk::platform::win32
