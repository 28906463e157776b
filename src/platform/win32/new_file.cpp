// Win32: a list file being written, its commit, and the console control handler that removes
// an unmarked new file. The handler runs on a thread of its own; it removes the file through
// the folder's handle and the file's temporary name, which it keeps for it.

#include <windows.h>

#include <atomic>
#include <cstring>

#include "platform/list_way.h"
#include "platform/win32/list_target.h"
#include "platform/win32/new_file.h"
#include "platform/win32/win32.h"

namespace tamrisk::platform::win32 {

namespace {

// The longest temporary name the handler keeps, with its null; the names are far shorter.
constexpr std::size_t kPendingNameMax = 64;

// The one unfinished unmarked file of the process, for the console control handler. Whoever
// takes the handle out of `pendingHandle` closes it; an open file cannot be removed, so the
// handler closes it before it removes the file. The folder and the name are set before the
// handle is.
HANDLE pendingFolder = nullptr;
wchar_t pendingName[kPendingNameMax];
std::atomic<HANDLE> pendingHandle{nullptr};

// Marks the file of `handle` to be removed when its last handle closes, or takes the mark off.
bool SetRemoveOnClose(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof info) != 0;
}

// Held by a commit from the moment it empties a file written in place, or takes the mark off a
// new file, until the list is written and flushed, or named: the handler takes it and keeps it,
// so that a Ctrl-C, a Ctrl-Break or the console's closing ends the process before such a commit
// begins or once it is done, never in the middle of one. (Windows gives a closing console some
// seconds only.)
SRWLOCK commitLock = SRWLOCK_INIT;

// Holds the commit lock while it lives.
class TCommitting {
 public:
  TCommitting() { AcquireSRWLockExclusive(&commitLock); }
  ~TCommitting() { ReleaseSRWLockExclusive(&commitLock); }
  TCommitting(const TCommitting&) = delete;
  TCommitting& operator=(const TCommitting&) = delete;
};

BOOL WINAPI RemovePending(DWORD) {
  AcquireSRWLockExclusive(&commitLock);  // kept: the process ends with it held
  if (const HANDLE handle = pendingHandle.exchange(nullptr)) {
    CloseHandle(handle);
    RemoveInFolder(pendingFolder, pendingName);
  }
  return FALSE;  // the default handler ends the process
}

// Takes a registered handle back from the handler; false when the handler has taken it already.
bool Reclaim(HANDLE handle) {
  HANDLE expected = handle;
  return pendingHandle.compare_exchange_strong(expected, nullptr);
}

}  // namespace

void InstallCleanupHandler() {
  SetConsoleCtrlHandler(RemovePending, TRUE);
}

TWin32NewFile::TWin32NewFile(THandle file) : file_(std::move(file)) {}

TWin32NewFile::TWin32NewFile(THandle file, THandle folder, std::wstring tempName, std::wstring name)
    : file_(std::move(file)),
      folder_(std::move(folder)),
      tempName_(std::move(tempName)),
      name_(std::move(name)),
      replacing_(true),
      removeOnClose_(SetRemoveOnClose(file_.Get(), true)),
      registered_(!removeOnClose_ && tempName_.size() < kPendingNameMax) {
  if (registered_) {
    pendingFolder = folder_.Get();
    std::memcpy(pendingName, tempName_.c_str(), (tempName_.size() + 1) * sizeof(wchar_t));
    pendingHandle = file_.Get();
  }
}

TWin32NewFile::~TWin32NewFile() {
  if (!file_) {
    return;  // committed
  }
  if (registered_ && !Reclaim(file_.Get())) {
    // The handler has the file and the folder, and removes the one in the other as the
    // process ends.
    file_.Release();
    folder_.Release();
    return;
  }
  Discard();
}

TIoCode TWin32NewFile::Write(std::string_view bytes) {
  return IoCodeFromWin32(WriteAll(file_.Get(), bytes));
}

TResult<TCommitted> TWin32NewFile::Commit(std::span<const std::string_view> rest) {
  using TLeft = TCommitted::TLeft;
  if (registered_) {
    if (!Reclaim(file_.Get())) {
      file_.Release();  // the handler has removed the file, or is removing it
      folder_.Release();
      return {.code = IoCodeFromWin32(ERROR_OPERATION_ABORTED)};
    }
    registered_ = false;
  }
  DWORD error = 0;
  TLeft left = TLeft::kEarlier;
  TCommitting committing;
  if (!replacing_) {
    // Written in place: emptied only now that the whole list is known. (No other process may
    // write the file meanwhile: it is open for writing, shared for reading only.)
    FILE_END_OF_FILE_INFO end{};
    if (SetFileInformationByHandle(file_.Get(), FileEndOfFileInfo, &end, sizeof end)) {
      left = TLeft::kLost;
    } else {
      error = GetLastError();
      LARGE_INTEGER size{};
      if (GetFileSizeEx(file_.Get(), &size) && size.QuadPart == 0) {
        left = TLeft::kLost;
      }
    }
  }
  for (const std::string_view piece : rest) {
    if (error == 0) {
      error = WriteAll(file_.Get(), piece);
    }
  }
  if (error == 0 && !FlushFileBuffers(file_.Get())) {
    error = GetLastError();
  }
  if (error == 0 && replacing_) {
    error = Rename();
  }
  if (error != 0) {
    Discard();
    return {TCommitted{.left = left}, IoCodeFromWin32(error)};
  }
  // A renamed file is the list now, whatever its close says: the flush has found every write
  // error the close could have reported.
  const DWORD closed = file_.Close();
  return {TCommitted{.left = left}, IoCodeFromWin32(replacing_ ? 0 : closed)};
}

DWORD TWin32NewFile::Rename() {
  // What stands at the name now decides, as it did when the list was begun: a file given a
  // second name, or made read-only, or a folder or a link put there meanwhile, is no file a new
  // list may take the place of.
  if (!Replaces(DecideListWay(FactsInFolder(folder_.Get(), name_)))) {
    return ERROR_ACCESS_DENIED;
  }
  // The mark comes off before the rename: renaming first could leave the new list under its
  // name, marked to go. A kill between the two can leave the temporary file, as on Linux
  // between link and rename.
  if (removeOnClose_) {
    if (!SetRemoveOnClose(file_.Get(), false)) {
      return GetLastError();
    }
    removeOnClose_ = false;
  }
  const DWORD error = RenameInFolder(file_.Get(), folder_.Get(), name_);
  if (error != 0) {
    removeOnClose_ = SetRemoveOnClose(file_.Get(), true);
  }
  return error;
}

void TWin32NewFile::Discard() {
  file_.Reset();
  if (replacing_ && !removeOnClose_) {
    RemoveInFolder(folder_.Get(), tempName_);
  }
}

}  // namespace tamrisk::platform::win32
