// Win32: list files. What stands at the list's name is judged as opening the name judges it,
// through a link: the list goes to the file a link leads to (GetFinalPathNameByHandleW), and a
// link that leads nowhere creates the file it names. The link itself stays as it is.
//
// The usual way replaces that file: the new list is written under a temporary name beside it
// and moved over it with MoveFileExW (replace, write through) when complete, so a reader never
// sees it half written and a failed run leaves the old list as it was. The temporary file is
// created with CreateFileW for writing, shared for reading only, with normal attributes; it is
// created new (CREATE_NEW), never opened over a file that is already there.
//
// While it is written, the temporary file is marked to be removed when its handle closes (its
// delete disposition), so that however the process ends, even killed, the system removes it;
// the mark is taken off only at the commit, just before the file is moved to its name. Where
// the file system refuses the mark, Ctrl-C, Ctrl-Break and closing the console remove the file
// instead.
//
// A file with more than one name (hard links), and a file that may be written where no file
// may be created beside it (the folder's access list), are written in place instead: a new
// file would take only the one name, or could not be made. The file is opened for writing,
// truncated, written whole and flushed. This is the one way in which a failure, or a kill,
// while the list is written loses the old list.
//
// Every path is made absolute and given to the wide-character calls with the "\\?\" prefix,
// so that neither the list's name nor the temporary name beside it is held to MAX_PATH: every
// list name the program accepts can be written, however deep its folder.

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>

#include "common/errors.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace tamrisk::platform {

namespace {

// The longest path the wide-character calls take, in characters, and its null.
constexpr std::size_t kLongPathMax = 32767 + 1;

// The one unfinished file of the process, for the console control handler, which runs on a
// thread of its own. Whoever takes the handle out of `pendingHandle` closes it; an open file
// cannot be deleted, so the handler closes it before it deletes the file.
wchar_t pendingPath[kLongPathMax];
std::atomic<HANDLE> pendingHandle{nullptr};

// Marks the file of `handle` to be removed when its last handle closes, or takes the mark off.
bool SetRemoveOnClose(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof info) != 0;
}

BOOL WINAPI RemovePending(DWORD) {
  if (const HANDLE handle = pendingHandle.exchange(nullptr)) {
    CloseHandle(handle);
    DeleteFileW(pendingPath);
  }
  return FALSE;  // the default handler ends the process
}

// Takes a registered handle back from the handler; false when the handler has taken it already.
bool Reclaim(HANDLE handle) {
  HANDLE expected = handle;
  return pendingHandle.compare_exchange_strong(expected, nullptr);
}

// `path` with the prefix that frees the wide-character calls from MAX_PATH: "\\?\C:\..." for a
// drive's path, "\\?\UNC\server\share\..." for a share's. `path` is absolute; a path that
// already names the system's namespace ("\\?\", "\\.\") stays as it is.
std::wstring WithLongPrefix(std::wstring path) {
  if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\")) {
    return path;
  }
  if (path.starts_with(L"\\\\")) {
    return L"\\\\?\\UNC\\" + path.substr(2);
  }
  return L"\\\\?\\" + path;
}

// The name `name` (bytes of the ANSI code page, relative to the current folder or absolute)
// as an absolute path for the wide-character calls. Empty on failure, with the system's code
// in `error`.
std::wstring LongPath(std::string_view name, DWORD& error) {
  const int size =
      MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  if (size == 0 || MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()),
                                       wide.data(), size) != size) {
    error = GetLastError();
    return {};
  }
  // GetFullPathNameW also turns "/" into "\" and resolves "." and "..", which the prefixed
  // calls would take literally.
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD needed =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (needed == 0) {
      error = GetLastError();
      return {};
    }
    if (needed < full.size()) {
      full.resize(needed);
      return WithLongPrefix(std::move(full));
    }
    full.resize(needed);
  }
}

// The path of the file open as `handle`, every link on the way resolved, in the prefixed form;
// empty when the system cannot tell it.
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

// Where the list goes, as opening its name judges it.
struct TTarget {
  std::wstring path;        // the file a link at the name leads to, else the name itself
  bool exists = false;      // whether a file stands there
  bool hardLinked = false;  // whether that file has more than one name
};

// Judges what stands at `path` (see TTarget). Returns 0, or the system's code of what keeps the
// list from being written: ERROR_ACCESS_DENIED for a read-only file or a folder.
DWORD Judge(const std::wstring& path, TTarget& target) {
  target = TTarget{path};
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      // Nothing stands there, or nothing that can be judged: the new file's creation says why.
      return 0;
    }
    // A link that leads nowhere. Opening the name would create the file that it names: so is
    // that file's path learnt, and the file goes again as its handle closes.
    handle = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return GetLastError();
    }
    if (std::wstring final = FinalPath(handle); !final.empty()) {
      target.path = std::move(final);
    }
    CloseHandle(handle);
    return 0;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  DWORD error = 0;
  if (!GetFileInformationByHandle(handle, &info)) {
    error = GetLastError();
  } else if ((info.dwFileAttributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    error = ERROR_ACCESS_DENIED;  // neither is replaced
  } else {
    target.exists = true;
    target.hardLinked = info.nNumberOfLinks > 1;
    if (std::wstring final = FinalPath(handle); !final.empty()) {
      target.path = std::move(final);
    }
  }
  CloseHandle(handle);
  return error;
}

// A list written under a temporary name and moved over its final name at the commit.
class TReplacingFile final : public TNewFile {
 public:
  TReplacingFile(std::wstring finalPath, std::wstring tempPath, HANDLE handle, bool removeOnClose,
                 bool registered)
      : finalPath_(std::move(finalPath)),
        tempPath_(std::move(tempPath)),
        handle_(handle),
        removeOnClose_(removeOnClose),
        registered_(registered) {}

  ~TReplacingFile() override {
    if (handle_ != INVALID_HANDLE_VALUE && (!registered_ || Reclaim(handle_))) {
      CloseHandle(handle_);
      if (!removeOnClose_) {
        DeleteFileW(tempPath_.c_str());
      }
    }
  }

  TReplacingFile(const TReplacingFile&) = delete;
  TReplacingFile& operator=(const TReplacingFile&) = delete;

  TIoCode Write(std::string_view bytes) override {
    return win32::IoCodeFromWin32(win32::WriteAll(handle_, bytes));
  }

  TIoCode Commit() override {
    if (registered_ && !Reclaim(handle_)) {
      handle_ = INVALID_HANDLE_VALUE;
      return win32::IoCodeFromWin32(
          ERROR_OPERATION_ABORTED);  // interrupted: the handler has removed the file
    }
    DWORD code = 0;
    if (!FlushFileBuffers(handle_)) {
      code = GetLastError();
    }
    // Where the mark stays on, closing the handle removes the file. The mark comes off before
    // the move: moving first could leave the new list under its name, marked to go. A kill
    // between the two can leave the temporary file, as on Linux between link and rename.
    if (code == 0 && removeOnClose_ && !SetRemoveOnClose(handle_, false)) {
      code = GetLastError();
    }
    if (!CloseHandle(handle_) && code == 0) {
      code = GetLastError();
    }
    handle_ = INVALID_HANDLE_VALUE;
    if (code == 0 && !MoveFileExW(tempPath_.c_str(), finalPath_.c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      code = GetLastError();
    }
    if (code != 0) {
      DeleteFileW(tempPath_.c_str());
    }
    return win32::IoCodeFromWin32(code);
  }

 private:
  std::wstring finalPath_;
  std::wstring tempPath_;
  HANDLE handle_;
  bool removeOnClose_;  // whether the file is marked to be removed when its handle closes
  bool registered_;     // whether the console control handler may remove the file
};

// A list written into the file that stands at its name, truncated when it was opened.
class TInPlaceFile final : public TNewFile {
 public:
  explicit TInPlaceFile(HANDLE handle) : handle_(handle) {}
  ~TInPlaceFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(handle_);
    }
  }

  TInPlaceFile(const TInPlaceFile&) = delete;
  TInPlaceFile& operator=(const TInPlaceFile&) = delete;

  TIoCode Write(std::string_view bytes) override {
    return win32::IoCodeFromWin32(win32::WriteAll(handle_, bytes));
  }

  TIoCode Commit() override {
    DWORD code = 0;
    if (!FlushFileBuffers(handle_)) {
      code = GetLastError();
    }
    if (!CloseHandle(handle_) && code == 0) {
      code = GetLastError();
    }
    handle_ = INVALID_HANDLE_VALUE;
    return win32::IoCodeFromWin32(code);
  }

 private:
  HANDLE handle_;
};

std::unique_ptr<TNewFile> WriteInPlace(const std::wstring& path, TIoCode& code) {
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    code = win32::IoCodeFromWin32(GetLastError());
    return nullptr;
  }
  return std::make_unique<TInPlaceFile>(handle);
}

std::unique_ptr<TNewFile> Replace(const TTarget& target, TIoCode& code) {
  const std::wstring folder = target.path.substr(0, target.path.find_last_of(L'\\') + 1);
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".tamrisk-%08X%08X", random(), random());
    std::wstring temp = folder + std::wstring(suffix, suffix + std::strlen(suffix));
    const HANDLE handle = CreateFileW(temp.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS && attempt < 16) {
        continue;
      }
      if (error == ERROR_ACCESS_DENIED && target.exists) {
        // The folder's access list lets the file be written but nothing be created beside it.
        return WriteInPlace(target.path, code);
      }
      code = win32::IoCodeFromWin32(error);
      return nullptr;
    }
    const bool removeOnClose = SetRemoveOnClose(handle, true);
    const bool registered = !removeOnClose && temp.size() < kLongPathMax;
    if (registered) {
      std::memcpy(pendingPath, temp.c_str(), (temp.size() + 1) * sizeof(wchar_t));
      pendingHandle = handle;
    }
    return std::make_unique<TReplacingFile>(target.path, std::move(temp), handle, removeOnClose,
                                            registered);
  }
}

class TWin32FileSystem final : public TFileSystem {
 public:
  std::unique_ptr<TNewFile> Create(std::string_view name, TIoCode& code) override {
    DWORD error = 0;
    const std::wstring path = LongPath(name, error);
    TTarget target;
    if (error == 0) {
      error = Judge(path, target);
    }
    if (error != 0) {
      code = win32::IoCodeFromWin32(error);
      return nullptr;
    }
    // A new file would take only one of the names of a file that has several.
    return target.hardLinked ? WriteInPlace(target.path, code) : Replace(target, code);
  }
};

}  // namespace

namespace win32 {

void InstallCleanupHandler() {
  SetConsoleCtrlHandler(RemovePending, TRUE);
}

}  // namespace win32

TFileSystem& DiskFiles() {
  static TWin32FileSystem files;
  return files;
}

}  // namespace tamrisk::platform
