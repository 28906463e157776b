#pragma once

// POSIX: where a new list goes and how it gets there, decided once from what stands at its
// name (see path_walk.h for how the name is walked):
//
//   nothing, or a plain file of one link in a folder
//   the process may write, whose attributes and owner
//   the new file can take                               -> replaced: a new file takes the name
//   a plain file of several links, a writable file in a
//   folder the process may not write, one whose owner
//   or attributes a new file could not take, one of
//   /proc's reached through its link                    -> written in place, and synced
//   a pipe, a character device                          -> written in place, not synced
//   a folder, a socket, a block device, a plain file
//   without a write permission bit or that the user
//   may not write, a link that must not be followed,
//   what may have been planted in a shared folder
//   (another user's file or pipe, a file of several
//   names)                                              -> refused
//
// What a replaced list takes over is read again at the commit, from what stands at the name
// then (TakeOverAtCommit).
//
// The plan holds the folder's descriptor from the judgement to the commit: what is made, named
// and removed is made, named and removed there, by the entry's plain name.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/fd.h"

namespace tamrisk::platform::posix {

// One extended attribute of a file: its name and its value.
struct TAttribute {
  std::string name;
  std::vector<char> value;
};

// What a new list takes over from the list it replaces.
struct TCarried {
  // Every extended attribute the process could read, the access control list among them.
  std::vector<TAttribute> attributes;
  // Whether the old list has an access control list (its attribute is among `attributes`);
  // when it has none, one the new file inherited from its folder is taken off.
  bool acl = false;
  mode_t mode = 0;  // the permission bits, never a set-id or sticky bit
  uid_t uid = 0;
  gid_t gid = 0;
  bool chown = false;  // the new file's owner or group must be changed to `uid`/`gid`
};

// How a list reaches its file, decided once.
struct TListPlan {
  enum class TWay {
    kReplace,  // a new file, given the name when complete
    kInPlace,  // the file at the name, truncated and written
  };
  TWay way = TWay::kReplace;

  // The folder the list's entry is in, and the entry's name there (no "/"), and whether others
  // may put entries in that folder (see TWalkEnd).
  TFd folder;
  bool exposed = false;
  bool folderReadable = false;  // opened for reading, so that the commit can sync it
  std::string name;

  // Replaced: whether a list stands at the name, and what the new one takes over from it.
  bool replacing = false;
  TCarried carried;

  // In place: the file judged (checked again when opened), whether it is a plain file that is
  // synced (not a pipe or a device), and whether it is reached only by the system's following
  // of a link of /proc's.
  dev_t device = 0;
  ino_t inode = 0;
  bool sync = true;
  bool throughSystem = false;
};

// Whether the open folder `folder` is marked append-only or immutable: a new file can then never
// take an earlier one's place, nor a temporary name there be removed.
bool KeepsItsEntries(int folder);

// Decides how the list of the name `path` (a path for the system) is written, from what stands
// there. Returns 0 with `plan` filled; EACCES for a socket, a block device, a plain file without
// write permission, a link anywhere along the path that must not be followed, or what may have
// been planted in a shared folder (another user's file or pipe, a file of several names);
// EISDIR (or EACCES) for a folder; ELOOP for a loop of links; ENOTDIR for a component that must be
// a folder and is not; ENOENT for a missing folder; or the errno of a failure of the system.
int PlanList(std::string_view path, TListPlan& plan);

// Judges again, just before a new list takes the name `name` in `folder` (`exposed` as the plan
// found it), what stands there now: something may have come, gone or changed while the list was
// made. Gives the new file `fd` what it takes over from it (see CarryOver), and says in
// `replacing` whether something stands there. Returns 0; EACCES when what stands there now is
// no file a new list may take the place of (it would be refused, or written in place); or the
// errno of a failure.
int TakeOverAtCommit(int folder, const std::string& name, bool exposed, int fd, bool& replacing);

}  // namespace tamrisk::platform::posix
