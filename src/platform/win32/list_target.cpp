// Win32: judging what stands at a list's name through the one handle that opens it, and
// opening the folder the list goes to. Windows opens no folder from the handle of a file in it:
// the folder is opened by its path, the final path of the file judged, and the file is then
// looked for in it through the folder's handle and must be the one judged.

#include <windows.h>

#include <utility>

#include "platform/win32/list_target.h"

namespace tamrisk::platform::win32 {

namespace {

// The folder part of `path` with its final "\".
std::wstring_view FolderOf(std::wstring_view path) {
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

// The last component of `path`.
std::wstring_view NameOf(std::wstring_view path) {
  return path.substr(path.find_last_of(L'\\') + 1);
}

// Opens the folder `folder` (ending with "\") to make and name files in. Returns it, or the
// code that making a file in it gives: ERROR_PATH_NOT_FOUND for a folder that is missing or is
// a file, ERROR_FILE_NOT_FOUND for the device namespace.
TSysResult<THandle> OpenFolder(std::wstring_view folder) {
  if (folder == L"\\\\.\\") {
    return {.code = ERROR_FILE_NOT_FOUND};  // where the name of a device (NUL, CON, ...) leads
  }
  // A drive's root keeps its "\": without it, the name is the volume's.
  const std::wstring path(folder.ends_with(L":\\") ? folder : folder.substr(0, folder.size() - 1));
  THandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle) {
    const DWORD error = GetLastError();
    return {.code = error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.Get(), &info)) {
    return {.code = GetLastError()};
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return {.code = ERROR_PATH_NOT_FOUND};
  }
  return {std::move(handle)};
}

// Opens the folder that holds the file open as `file`, as its final path names it (as `path`
// names it where the system cannot tell), and takes the file's name there, for `target`.
// Returns the target, or the code of the failure.
TSysResult<TListTarget> OpenFolderOf(HANDLE file, std::wstring_view path, TListTarget target) {
  std::wstring final = FinalPath(file);
  if (final.empty()) {
    final = path;
  }
  TSysResult<THandle> folder = OpenFolder(FolderOf(final));
  if (folder.code != 0) {
    return {.code = folder.code};
  }
  target.folder = std::move(folder.value);
  target.name = NameOf(final);
  const TSysResult<THandle> found =
      OpenInFolder(target.folder.Get(), target.name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN, 0);
  if (found.code != 0) {
    return {.code = found.code};
  }
  if (!SameFile(found.value.Get(), file)) {
    return {.code = ERROR_SHARING_VIOLATION};
  }
  return {std::move(target)};
}

// Judges the name `path` that could not be opened: nothing stands there, or a link that leads
// nowhere, or something that cannot be looked at, which the new file replaces as it would
// replace nothing. Returns the target, or the code of the failure.
TSysResult<TListTarget> JudgeNothing(const std::wstring& path, TListTarget target) {
  TSysResult<THandle> folder = OpenFolder(FolderOf(path));
  if (folder.code != 0) {
    return {.code = folder.code};
  }
  target.folder = std::move(folder.value);
  target.name = NameOf(path);
  const TSysResult<THandle> link =
      OpenInFolder(target.folder.Get(), target.name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                   FILE_OPEN_REPARSE_POINT);
  BY_HANDLE_FILE_INFORMATION info{};
  if (link.code != 0 || !GetFileInformationByHandle(link.value.Get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return {std::move(target)};  // the new file's creation says what keeps it from being made
  }
  // A link that leads nowhere. Opening the name would create the file that it names: so is
  // that file made, through the link, to learn where it is, and it goes again as its handle
  // closes.
  const TSysResult<THandle> made =
      OpenInFolder(target.folder.Get(), target.name, GENERIC_WRITE | DELETE, 0, FILE_CREATE,
                   FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE);
  if (made.code != 0) {
    return {.code = made.code};
  }
  return OpenFolderOf(made.value.Get(), path, std::move(target));
}

}  // namespace

TSysResult<TListTarget> FindListTarget(const std::wstring& path) {
  TListTarget target;
  target.facts.unnamedFiles = false;
  THandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) {
    return JudgeNothing(path, std::move(target));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.Get(), &info)) {
    return {.code = GetLastError()};
  }
  TListFacts& facts = target.facts;
  facts.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? TEntryKind::kFolder
                                                                       : TEntryKind::kFile;
  facts.writeBits = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  facts.links = info.nNumberOfLinks;
  if (facts.kind == TEntryKind::kFile) {
    // Whether the user may write it: its access list may let it be replaced but not written.
    THandle probe(ReOpenFile(file.Get(), FILE_WRITE_DATA, kShareAll, 0));
    facts.writable = probe || GetLastError() != ERROR_ACCESS_DENIED;
  }
  target.file = std::move(file);
  if (!Replaces(DecideListWay(facts))) {
    return {std::move(target)};  // refused, or written in place: no folder is wanted
  }
  const HANDLE judged = target.file.Get();
  return OpenFolderOf(judged, path, std::move(target));
}

TListFacts FactsInFolder(HANDLE folder, std::wstring_view name) {
  TListFacts facts;
  facts.unnamedFiles = false;
  const TSysResult<THandle> file = OpenInFolder(folder, name, FILE_READ_ATTRIBUTES, kShareAll,
                                                FILE_OPEN, FILE_OPEN_REPARSE_POINT);
  BY_HANDLE_FILE_INFORMATION info{};
  if (file.code != 0 || !GetFileInformationByHandle(file.value.Get(), &info)) {
    // Nothing there, or what cannot be looked at, which the rename then finds.
    return facts;
  }
  facts.kind = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? TEntryKind::kLink
               : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? TEntryKind::kFolder
                                                                           : TEntryKind::kFile;
  facts.writeBits = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  facts.links = info.nNumberOfLinks;
  return facts;
}

}  // namespace tamrisk::platform::win32
