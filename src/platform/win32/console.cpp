// Win32: the standard streams through GetStdHandle, WriteFile and ReadFile, bytes unchanged
// (no text-mode line ends, no code-page conversion but the standard error's to the OEM code
// page, in which the console shows the failure reports).

#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace tamrisk::platform {

namespace win32 {

unsigned long WriteAll(void* handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    if (!WriteFile(static_cast<HANDLE>(handle), bytes.data(), chunk, &written, nullptr)) {
      return GetLastError();
    }
    bytes.remove_prefix(written);
  }
  return 0;
}

}  // namespace win32

namespace {

// Whether a standard handle is missing.
bool Missing(HANDLE handle) {
  return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

class TWin32Console final : public TConsole {
 public:
  TResult<std::size_t> ReadIn(std::span<char> into) override {
    // An input with no other end (none at all, a closed one, a broken pipe) is at its end.
    const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    if (Missing(handle)) {
      return {};
    }
    const DWORD size = into.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(into.size());
    DWORD got = 0;
    if (!ReadFile(handle, into.data(), size, &got, nullptr)) {
      const DWORD error = GetLastError();
      return error == ERROR_BROKEN_PIPE || error == ERROR_INVALID_HANDLE
                 ? TResult<std::size_t>{}
                 : TResult<std::size_t>{.code = win32::IoCodeFromWin32(error)};
    }
    return {got};
  }

  TIoCode WriteOut(std::string_view bytes) override {
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    return win32::IoCodeFromWin32(Missing(handle) ? ERROR_INVALID_HANDLE
                                                  : win32::WriteAll(handle, bytes));
  }

  void WriteErr(std::string_view bytes) override {
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (!Missing(handle)) {
      std::string oem(bytes);
      CharToOemBuffA(oem.c_str(), oem.data(), static_cast<DWORD>(oem.size()));
      win32::WriteAll(handle, oem);
    }
  }
};

}  // namespace

TConsole& ProcessConsole() {
  static TWin32Console console;
  return console;
}

}  // namespace tamrisk::platform
