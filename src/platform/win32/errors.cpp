// Win32: the system's error codes turned into the program's, and into words.

#include <windows.h>

#include "platform/win32/win32.h"

namespace tamrisk::platform::win32 {

TIoCode IoCodeFromWin32(unsigned long error) {
  switch (error) {
    case ERROR_SUCCESS:
      return kOk;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_ACCESS_DENIED:
      return static_cast<TIoCode>(error);  // the table's own numbers
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return kDiskFull;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return kOutOfMemory;
    default:
      return SystemIoCode(static_cast<int>(error));
  }
}

std::string SystemWords(int number) {
  char text[512];
  DWORD size = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                              static_cast<DWORD>(number), 0, text, sizeof text, nullptr);
  // Without the full stop and line end the system's messages come with: the report adds its
  // own.
  while (size > 0 && (text[size - 1] == '\r' || text[size - 1] == '\n' || text[size - 1] == '.' ||
                      text[size - 1] == ' ')) {
    --size;
  }
  return std::string(text, size);
}

}  // namespace tamrisk::platform::win32
