#pragma once

// Win32: what stands at a list's name, gathered as the facts DecideListWay decides from
// (list_way.h). A link at the name is followed, as opening the name follows it: the file it
// leads to is what is judged (the link stays), and one that leads nowhere makes the file it
// names. Whether a new file can be made in the folder is found by making it (files.cpp).
//
// The name is opened once, and what is done is done to what that opening found: the file it
// judged is the one written in place, and the folder that holds it is the one the new list is
// made and named in, through the folder's handle.

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/list_way.h"
#include "platform/win32/handle.h"

namespace tamrisk::platform::win32 {

// What stands at the list's name, with a link at it followed.
struct TListTarget {
  // A file of the name, a folder or nothing; its names; whether it is read-only. Files are never
  // unnamed on Windows.
  TListFacts facts;
  // The file judged, open only to be looked at (every sharing allowed); none when nothing
  // stands at the name.
  THandle file;
  // The folder the list is named in, open to make files in; none for a file of several names,
  // which is written in place.
  THandle folder;
  // The list's name in `folder`: the name of the file judged as the folder stores it (its
  // letter case, its long name), or the name given where nothing stands there.
  std::wstring name;
};

// Gathers what stands at `path` (absolute, in the "\\?\" form). Returns it; or
// ERROR_PATH_NOT_FOUND where the folder of the name is missing or is a file; ERROR_FILE_NOT_FOUND
// for a device's name that cannot be opened (the device namespace holds no folder to make a file
// in); ERROR_SHARING_VIOLATION where the file judged was moved out of its folder while it was
// judged; or the system's code of another failure.
TSysResult<TListTarget> FindListTarget(const std::wstring& path);

// The facts of what stands at `name` in the folder open as `folder` now, a link at it taken for
// itself: for a commit's look at the name just before a new list takes it.
TListFacts FactsInFolder(HANDLE folder, std::wstring_view name);

}  // namespace tamrisk::platform::win32
