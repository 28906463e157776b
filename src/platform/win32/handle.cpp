// Win32: files reached through a folder's handle, with the native calls that the Win32 ones
// make of a path. The rename is NtSetInformationFile's too: Wine (8) refuses a folder's handle
// in SetFileInformationByHandle's FileRenameInfo, which Windows passes on unchanged.

// The native status codes come from <ntstatus.h>, which <windows.h> would otherwise define in
// part.
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/win32/handle.h"

namespace tamrisk::platform::win32 {

namespace {

// The longest name a native call takes: its length is counted in 16-bit bytes.
constexpr std::size_t kNativeNameMax = 0x7FFF;

// `name` as the native calls take a name, without a copy.
UNICODE_STRING NativeName(std::wstring_view name) {
  UNICODE_STRING native{};
  native.Buffer = const_cast<wchar_t*>(name.data());
  native.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  native.MaximumLength = native.Length;
  return native;
}

}  // namespace

TSysResult<THandle> OpenInFolder(HANDLE folder, std::wstring_view name, ACCESS_MASK access,
                                 ULONG share, ULONG disposition, ULONG options) {
  if (name.size() > kNativeNameMax) {
    return {.code = ERROR_FILENAME_EXCED_RANGE};
  }
  UNICODE_STRING native = NativeName(name);
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &native, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const NTSTATUS status =
      NtCreateFile(&handle, access | SYNCHRONIZE, &object, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                   share, disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status == STATUS_OBJECT_NAME_COLLISION) {
    return {.code = ERROR_FILE_EXISTS};  // the system's general word for it: ERROR_ALREADY_EXISTS
  }
  if (!NT_SUCCESS(status)) {
    return {.code = RtlNtStatusToDosError(status)};
  }
  return {THandle(handle)};
}

DWORD RemoveInFolder(HANDLE folder, std::wstring_view name) {
  // The file goes as the handle opened to delete it closes.
  return OpenInFolder(folder, name, DELETE, kShareAll, FILE_OPEN,
                      FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_DELETE_ON_CLOSE)
      .code;
}

DWORD RenameInFolder(HANDLE file, HANDLE folder, std::wstring_view name) {
  if (name.size() > kNativeNameMax) {
    return ERROR_FILENAME_EXCED_RANGE;
  }
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  // The name runs on past the end of the structure, as far as its length says.
  std::vector<std::byte> buffer(offsetof(FILE_RENAME_INFORMATION, FileName) + bytes);
  buffer.resize(std::max(buffer.size(), sizeof(FILE_RENAME_INFORMATION)));
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = folder;
  info->FileNameLength = static_cast<ULONG>(bytes);
  std::memcpy(info->FileName, name.data(), bytes);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = NtSetInformationFile(file, &io, info, static_cast<ULONG>(buffer.size()),
                                               FileRenameInformation);
  return NT_SUCCESS(status) ? 0 : RtlNtStatusToDosError(status);
}

std::wstring FinalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD needed =
        GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (needed == 0) {
      return {};
    }
    if (needed < path.size()) {
      path.resize(needed);
      return path;
    }
    path.resize(needed);
  }
}

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  return GetFileInformationByHandle(a, &first) && GetFileInformationByHandle(b, &second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace tamrisk::platform::win32
