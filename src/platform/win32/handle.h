#pragma once

// Win32: the owner of a handle, and the calls that reach a file through a handle rather than
// through a path. The Win32 calls take whole paths only; a file named inside a folder that is
// open as a handle is reached with the system's native calls (NtCreateFile and
// NtSetInformationFile with the folder as their root), which are what the Win32 calls make of
// a path underneath.

#include <windows.h>
#include <winternl.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/win32/win32.h"

namespace tamrisk::platform::win32 {

class THandle {
 public:
  THandle() = default;
  // Takes ownership of `handle`; null or INVALID_HANDLE_VALUE (a failed CreateFileW's) for none.
  explicit THandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  THandle(THandle&& other) noexcept : handle_(other.Release()) {}
  THandle& operator=(THandle&& other) noexcept {
    if (this != &other) {
      Reset(other.Release());
    }
    return *this;
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  ~THandle() { Reset(); }

  // The handle, null when none is held.
  HANDLE Get() const { return handle_; }
  // Whether a handle is held.
  explicit operator bool() const { return handle_ != nullptr; }

  // Gives up ownership: returns the handle, which the caller now closes.
  HANDLE Release() { return std::exchange(handle_, nullptr); }

  // Closes the handle and returns 0, or the code of a failed close. The handle is gone after
  // the close whatever it returns.
  DWORD Close() {
    const HANDLE handle = Release();
    return handle == nullptr || CloseHandle(handle) ? 0 : GetLastError();
  }

  // Closes the handle held, if any, and takes `handle` instead.
  void Reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr) {
      CloseHandle(handle_);
    }
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Every sharing the system offers: a handle that only looks at a file keeps no one else out.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens or creates the file `name`, a single name (no "\") in the folder open as `folder`,
// with NtCreateFile's `access` (SYNCHRONIZE is added), `share`, `disposition` (FILE_OPEN,
// FILE_CREATE) and `options` (FILE_SYNCHRONOUS_IO_NONALERT is added, so that the handle is
// written as CreateFileW's are). The name is matched ignoring letter case; a link at it is
// followed unless `options` holds FILE_OPEN_REPARSE_POINT. Returns the file's handle, or the Win32
// code of the failure: ERROR_FILE_EXISTS for a name already taken (as CreateFileW's CREATE_NEW
// says it).
TSysResult<THandle> OpenInFolder(HANDLE folder, std::wstring_view name, ACCESS_MASK access,
                                 ULONG share, ULONG disposition, ULONG options);

// Removes the file `name` of the folder open as `folder`, not following a link at it: a link
// goes itself. Returns 0 or the Win32 code of the failure.
DWORD RemoveInFolder(HANDLE folder, std::wstring_view name);

// Moves the file open as `file` (with DELETE access) to the name `name` in the folder open as
// `folder`, replacing a file of that name. Returns 0 or the Win32 code of the failure:
// ERROR_ACCESS_DENIED where the file to be replaced is open, read-only or a folder.
DWORD RenameInFolder(HANDLE file, HANDLE folder, std::wstring_view name);

// The path of the file open as `handle`, every link on the way resolved, in the "\\?\" form
// with the volume's drive letter; empty when the system cannot tell it (a device, a volume
// without a drive letter).
std::wstring FinalPath(HANDLE handle);

// Whether the handles `a` and `b` are open on the same file (the same volume and file index);
// false when either cannot be asked.
bool SameFile(HANDLE a, HANDLE b);

}  // namespace tamrisk::platform::win32
