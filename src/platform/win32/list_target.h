#pragma once

// Win32: where a new list goes and how it gets there, judged from what stands at its name.
//
//   nothing                                  -> replaced: a new file takes the name
//   a link                                   -> followed, as opening the name follows it: the
//                                               file it leads to is judged (the link stays);
//                                               one that leads nowhere makes the file it names
//   a file of one name                       -> replaced (written in place where the folder's
//                                               access list refuses a new file: files.cpp)
//   a file of several names (hard links)     -> written in place
//   a folder, a read-only file               -> refused
//
// The name is opened once, and what is done is done to what that opening found: the file it
// judged is the one written in place, and the folder that holds it is the one the new list is
// made and named in, through the folder's handle.

#include <windows.h>

#include <string>

#include "platform/win32/handle.h"

namespace tamrisk::platform::win32 {

// How a list reaches its file.
enum class TWay {
  kReplace,  // a new file in `folder`, renamed over `name` there when complete
  kInPlace,  // the file judged, emptied and written
};

// What stands at the list's name, with a link at it followed.
struct TListTarget {
  TWay way = TWay::kReplace;
  // The file judged, open only to be looked at (every sharing allowed); none when nothing
  // stands at the name.
  THandle file;
  // The folder the list is named in, open to make files in; none for a file written in place.
  THandle folder;
  // The list's name in `folder`: the name of the file judged as the folder stores it (its
  // letter case, its long name), or the name given where nothing stands there.
  std::wstring name;
};

// Judges what stands at `path` (absolute, in the "\\?\" form) and fills `target`. Returns 0;
// ERROR_ACCESS_DENIED for a folder or a read-only file; ERROR_PATH_NOT_FOUND where the folder
// of the name is missing or is a file; ERROR_FILE_NOT_FOUND for a device's name that cannot be
// opened (the device namespace holds no folder to make a file in); ERROR_SHARING_VIOLATION
// where the file judged was moved out of its folder while it was judged; or the system's code
// of another failure.
DWORD FindListTarget(const std::wstring& path, TListTarget& target);

}  // namespace tamrisk::platform::win32
