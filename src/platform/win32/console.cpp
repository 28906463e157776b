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

// Whether a standard handle is missing.
bool Missing(HANDLE handle) {
  return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

class TWin32Console final : public TConsole {
 public:
  TIoCode WriteOut(std::string_view bytes) override {
    out_.append(bytes);
    return out_.size() >= kBufferSize ? FlushOut() : kOk;
  }

  TIoCode FlushOut() override {
    if (out_.empty()) {
      return kOk;
    }
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    const unsigned long error =
        Missing(handle) ? ERROR_INVALID_HANDLE : win32::WriteAll(handle, out_);
    out_.clear();
    return win32::IoCodeFromWin32(error);
  }

  TIoCode ReadLine() override {
    const HANDLE handle = GetStdHandle(STD_INPUT_HANDLE);
    if (Missing(handle)) {
      return kOk;  // a closed input is the end of the input
    }
    // One byte at a time, so that nothing past the line is taken from a shared input.
    for (;;) {
      char c;
      DWORD got = 0;
      if (!ReadFile(handle, &c, 1, &got, nullptr)) {
        const DWORD code = GetLastError();
        return (code == ERROR_BROKEN_PIPE || code == ERROR_INVALID_HANDLE)
                   ? kOk
                   : win32::IoCodeFromWin32(code);
      }
      if (got == 0 || c == '\n' || c == 0x1A) {
        return kOk;
      }
    }
  }

  void WriteErr(std::string_view bytes) override {
    const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    if (!Missing(handle)) {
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
