// Win32: the standard streams through GetStdHandle, WriteFile and ReadFile, bytes unchanged
// (no text-mode line ends, no code-page conversion).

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

// The code of a handle that is missing.
int Missing(HANDLE handle) {
  return (handle == nullptr || handle == INVALID_HANDLE_VALUE) ? ERROR_INVALID_HANDLE : 0;
}

class TWin32Console final : public TConsole {
 public:
  int WriteOut(std::string_view bytes) override {
    out_.append(bytes);
    return out_.size() >= kBufferSize ? FlushOut() : 0;
  }

  int FlushOut() override {
    if (out_.empty()) {
      return 0;
    }
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    int code = Missing(handle);
    if (code == 0) {
      code = static_cast<int>(win32::WriteAll(handle, out_));
    }
    out_.clear();
    return code;
  }

  int ReadLine() override {
    const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    if (Missing(handle) != 0) {
      return 0;  // a closed input is the end of the input
    }
    // One byte at a time, so that nothing past the line is taken from a shared input.
    for (;;) {
      char c;
      DWORD got = 0;
      if (!ReadFile(handle, &c, 1, &got, nullptr)) {
        const DWORD code = GetLastError();
        return (code == ERROR_BROKEN_PIPE || code == ERROR_INVALID_HANDLE) ? 0
                                                                           : static_cast<int>(code);
      }
      if (got == 0 || c == '\n' || c == 0x1A) {
        return 0;
      }
    }
  }

  void WriteErr(std::string_view bytes) override {
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (Missing(handle) == 0) {
      // The report is shown in the console's OEM code page.
      std::string oem(bytes);
      CharToOemBuffA(oem.c_str(), oem.data(), static_cast<DWORD>(oem.size()));
      win32::WriteAll(handle, oem);
    }
  }

 private:
  static constexpr std::size_t kBufferSize = 4096;
  std::string out_;
};

}  // namespace

TConsole& ProcessConsole() {
  static TWin32Console console;
  return console;
}

}  // namespace tamrisk::platform
