// Win32: new files written under a temporary name beside the final one and moved over it with
// MoveFileExA (replace, write through) when complete. The temporary file is created with
// CreateFileA for writing, shared for reading only, with normal attributes; it is created new
// (CREATE_NEW), never opened over a file that is already there.
//
// While it is written, the file is marked to be removed when its handle closes (its delete
// disposition), so that however the process ends, even killed, the system removes it; the mark
// is taken off only at the commit, just before the file is moved to its name. Where the file
// system refuses the mark, Ctrl-C, Ctrl-Break and closing the console remove the file instead.

#include <windows.h>

#include <atomic>
#include <cstring>
#include <random>

#include "common/errors.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace tamrisk::platform {

namespace {

// The one unfinished file of the process, for the console control handler, which runs on a
// thread of its own. Whoever takes the handle out of `pendingHandle` closes it; an open file
// cannot be deleted, so the handler closes it before it deletes the file.
char pendingPath[MAX_PATH + 64];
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
    DeleteFileA(pendingPath);
  }
  return FALSE;  // the default handler ends the process
}

// Takes a registered handle back from the handler; false when the handler has taken it already.
bool Reclaim(HANDLE handle) {
  HANDLE expected = handle;
  return pendingHandle.compare_exchange_strong(expected, nullptr);
}

class TWin32NewFile final : public TNewFile {
 public:
  TWin32NewFile(std::string finalPath, std::string tempPath, HANDLE handle, bool removeOnClose,
                bool registered)
      : finalPath_(std::move(finalPath)),
        tempPath_(std::move(tempPath)),
        handle_(handle),
        removeOnClose_(removeOnClose),
        registered_(registered) {}

  ~TWin32NewFile() override {
    if (handle_ != INVALID_HANDLE_VALUE && (!registered_ || Reclaim(handle_))) {
      CloseHandle(handle_);
      if (!removeOnClose_) {
        DeleteFileA(tempPath_.c_str());
      }
    }
  }

  TWin32NewFile(const TWin32NewFile&) = delete;
  TWin32NewFile& operator=(const TWin32NewFile&) = delete;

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
    if (code == 0 && !MoveFileExA(tempPath_.c_str(), finalPath_.c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      code = GetLastError();
    }
    if (code != 0) {
      DeleteFileA(tempPath_.c_str());
    }
    return win32::IoCodeFromWin32(code);
  }

 private:
  std::string finalPath_;
  std::string tempPath_;
  HANDLE handle_;
  bool removeOnClose_;  // whether the file is marked to be removed when its handle closes
  bool registered_;     // whether the console control handler may remove the file
};

class TWin32FileSystem final : public TFileSystem {
 public:
  std::unique_ptr<TNewFile> Create(std::string_view name, TIoCode& code) override {
    const std::string path(name);
    // An existing read-only file, or a folder, of the name is not replaced.
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      code = kAccessDenied;
      return nullptr;
    }
    const std::size_t slash = path.find_last_of("\\/:");
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
      char suffix[32];
      std::snprintf(suffix, sizeof suffix, ".tamrisk-%08X%08X", random(), random());
      std::string temp = folder + suffix;
      const HANDLE handle = CreateFileA(temp.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS && attempt < 16) {
          continue;
        }
        code = win32::IoCodeFromWin32(error);
        return nullptr;
      }
      const bool removeOnClose = SetRemoveOnClose(handle, true);
      const bool registered = !removeOnClose && temp.size() < sizeof pendingPath;
      if (registered) {
        std::memcpy(pendingPath, temp.c_str(), temp.size() + 1);
        pendingHandle = handle;
      }
      return std::make_unique<TWin32NewFile>(path, std::move(temp), handle, removeOnClose,
                                             registered);
    }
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
