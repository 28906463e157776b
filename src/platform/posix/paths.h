#pragma once

// POSIX: paths of the program's form turned into paths the system finds, entries found in
// another letter case, and which entries of a folder may be trusted.

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/errors.h"
#include "platform/posix/fd.h"

namespace tamrisk::platform::posix {

// The path to hand to the system for `path`, in the program's form, as a Windows program takes
// it: every "\\" turned into "/", and a ".." taken with the component before it by the text,
// whatever that component is (a link, or a folder that is not there); a ".." past the start of
// a relative path is left to the system, one past the root is dropped. "." and empty
// components go too; a path that names a folder (ending with "/", "." or "..") keeps a "/" at
// its end, and one that names nothing left is ".".
std::string PathForSystem(std::string_view path);

// The path to hand to the system for a folder in the program's form: PathForSystem, and a
// component that does not exist in exactly this letter case is replaced by an entry of its
// folder whose name differs from it only in the case of A to Z, as a Windows file system would
// find it (see FindIgnoringCase); where none does, the rest of the path stays as given. Returns
// the path, or the errno of a failure (no descriptors or memory left, an I/O error) that kept a
// component from being looked at or looked for.
TSysResult<std::string> FindSystemPath(std::string_view path);

// The names of the entries of the open folder `folder` that equal `name` ignoring the case of A
// to Z, in byte order (none when there is none); or the errno of a failed read of the folder.
TSysResult<std::vector<std::string>> FindIgnoringCase(TFd folder, std::string_view name);

// An entry found in a folder: its name there, the entry opened as a path (a link as itself), and
// its status. None was found when `entry` holds no descriptor.
struct TFoundEntry {
  std::string name;
  TFd entry;
  struct stat info {};
};

// Finds the entry of the open folder `folder` (whose status is `in`; opened as a path will do)
// that stands in for `name` in another letter case: the first in byte order, of those whose
// names differ from `name` only in the case of A to Z, that may be trusted there (see Trusted,
// with `exposed`), so that what anyone may plant in a shared folder never stands in for a name.
// Returns it, or none (a folder the process may pass but not read shows none); or the errno of
// a failure.
TSysResult<TFoundEntry> FindTrustedCase(int folder, const struct stat& in, bool exposed,
                                        std::string_view name);

// Whether the folder whose status is `folder` is sticky and writable by others (such as /tmp):
// anyone may put an entry there.
bool Shared(const struct stat& folder);

// Whether the entry whose own status is `entry`, in the folder whose status is `folder`, may be
// trusted, taken for a name or followed: anywhere but in a shared folder (sticky and writable
// by others), or there, one that belongs to the folder's owner or to the process's user. Anyone
// else's may have been planted. Past another user's folder of a shared folder (`exposed`),
// where that user may have put anything, only the process's own entries are trusted.
bool Trusted(const struct stat& folder, const struct stat& entry, bool exposed);

}  // namespace tamrisk::platform::posix
