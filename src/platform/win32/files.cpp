// Win32: new list files, each reaching its name in the way the facts of its name decide (see
// list_target.h, list_way.h); the file and its commit are in new_file.h.
//
// Replaced: the new list is written under a temporary name in the folder the list goes to,
// made through that folder's handle: created new (never opened over a file already there),
// for writing, shared for reading only, with normal attributes. When complete it is renamed
// over the list's name in the same folder, so a reader never sees it half written and a failed
// run leaves the old list as it was.
//
// In place: a file with more than one name (hard links), and a file that may be written where
// no file may be created beside it (the folder's access list), are written where they are: a
// new file would take only the one name, or could not be made. The file is reopened for
// writing from the handle that judged it; the commit empties it, writes it whole and flushes
// it. This is the one way in which a failure, or a kill, while the list is written loses the
// old list.
//
// The list's name is made absolute and given to the wide-character calls with the "\\?\"
// prefix, so that it is not held to MAX_PATH: every list name the program accepts can be
// written, however deep its folder. Only the name and the folder of the file judged are paths;
// the files made in the folder are reached through its handle by their names alone.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "platform/list_way.h"
#include "platform/platform.h"
#include "platform/win32/handle.h"
#include "platform/win32/list_target.h"
#include "platform/win32/new_file.h"
#include "platform/win32/win32.h"

namespace tamrisk::platform {

namespace {

using win32::IoCodeFromWin32;
using win32::THandle;
using win32::TListTarget;
using win32::TSysResult;
using win32::TWin32NewFile;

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
// as an absolute path for the wide-character calls. Returns the path, or the system's code of
// the failure.
TSysResult<std::wstring> LongPath(std::string_view name) {
  const int size =
      MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  if (size == 0 || MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()),
                                       wide.data(), size) != size) {
    return {.code = GetLastError()};
  }
  // GetFullPathNameW also turns "/" into "\" and resolves "." and "..", which the prefixed
  // calls would take literally.
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD needed =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (needed == 0) {
      return {.code = GetLastError()};
    }
    if (needed < full.size()) {
      full.resize(needed);
      return {WithLongPrefix(std::move(full))};
    }
    full.resize(needed);
  }
}

// A name for a temporary file that no file is likely to have.
std::wstring RandomTemporaryName(std::random_device& random) {
  char name[32];
  std::snprintf(name, sizeof name, ".tamrisk-%08X%08X", random(), random());
  return std::wstring(name, name + std::strlen(name));
}

// A new file under a temporary name in the folder of `target`, which it takes over with the
// list's name there. Where the folder's access list lets nothing be created there, that is a
// fact of the folder: `target.facts.folderWritable` is cleared and nothing is made. Returns the
// file, or the system's code of the failure.
TSysResult<std::unique_ptr<TListOutput>> CreateReplacement(TListTarget& target) {
  std::random_device random;
  for (int attempt = 0;; ++attempt) {
    std::wstring temp = RandomTemporaryName(random);
    TSysResult<THandle> file =
        win32::OpenInFolder(target.folder.Get(), temp, GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                            FILE_CREATE, FILE_NON_DIRECTORY_FILE);
    if (file.code == ERROR_FILE_EXISTS && attempt < 16) {
      continue;
    }
    if (file.code == ERROR_ACCESS_DENIED) {
      target.facts.folderWritable = false;
      return {};
    }
    if (file.code != 0) {
      return {.code = file.code};
    }
    return {std::make_unique<TWin32NewFile>(std::move(file.value), std::move(target.folder),
                                            std::move(temp), std::move(target.name))};
  }
}

// The file judged as `judged`, opened again for writing (emptied by its commit). Returns it, or
// the system's code of the failure.
TSysResult<std::unique_ptr<TListOutput>> CreateInPlace(HANDLE judged) {
  THandle file(ReOpenFile(judged, GENERIC_WRITE, FILE_SHARE_READ, 0));
  if (!file) {
    return {.code = GetLastError()};
  }
  return {std::make_unique<TWin32NewFile>(std::move(file))};
}

// The program's result for the system's `made`.
TResult<std::unique_ptr<TListOutput>> Made(TSysResult<std::unique_ptr<TListOutput>> made) {
  return {std::move(made.value), IoCodeFromWin32(made.code)};
}

// Makes the file of the way the facts of `target` decide. Returns it, or the code of the
// failure.
TResult<std::unique_ptr<TListOutput>> Make(TListTarget& target) {
  TListWay way = DecideListWay(target.facts);
  if (Replaces(way)) {
    TSysResult<std::unique_ptr<TListOutput>> made = CreateReplacement(target);
    if (made.code != 0 || made.value) {
      return Made(std::move(made));
    }
    way = DecideListWay(target.facts);  // no new file may be made in the folder
  }
  switch (way.way) {
    case TWay::kInPlace:
      return Made(CreateInPlace(target.file.Get()));
    case TWay::kRefused:
      return {.code = way.refusal};
    case TWay::kReplaceUnnamed:
    case TWay::kReplaceNamed:
      break;
  }
  return {.code = IoCodeFromWin32(ERROR_ACCESS_DENIED)};  // not reached: a folder refused once
}

class TWin32FileSystem final : public TFileSystem {
 public:
  TResult<std::unique_ptr<TListOutput>> Create(std::string_view name) override {
    const TSysResult<std::wstring> path = LongPath(name);
    if (path.code != 0) {
      return {.code = IoCodeFromWin32(path.code)};
    }
    TSysResult<TListTarget> target = win32::FindListTarget(path.value);
    if (target.code != 0) {
      return {.code = IoCodeFromWin32(target.code)};
    }
    // The judged file's handle closes as `target` goes, before a new file replaces it: a file
    // open cannot be replaced.
    return Make(target.value);
  }
};

}  // namespace

TFileSystem& DiskFiles() {
  static TWin32FileSystem files;
  return files;
}

}  // namespace tamrisk::platform
