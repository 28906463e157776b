#pragma once

// POSIX (Linux): the list's name walked one component at a time on folder descriptors, so that
// what the walk judges is what the program later acts on. The path's text is read once: every
// link along it is read from the descriptor of the link itself; a ".." of the path given goes
// with the component before it by the text before the walk (PathForSystem), so that one the
// walk meets (at the path's start, or in a link's target) is the parent of the folder reached;
// and the walk ends holding the descriptor of the folder the list goes into and the plain name
// of its entry there.

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/posix/errors.h"
#include "platform/posix/fd.h"

namespace tamrisk::platform::posix {

// Where a walk of the list's name ended.
struct TWalkEnd {
  // The folder the list's entry is in, open for reading where the process may read it (the
  // name's letter case was looked for there, and it can be synced), else opened as a path only.
  TFd folder;
  bool folderReadable = false;
  // The entry's name in `folder`: one component, never with a "/".
  std::string name;
  // Whether something stands at the name, and what (its own status: a link there would have
  // been followed, so it is never one).
  bool exists = false;
  struct stat info {};
  // The entry is a link of /proc's, which the system follows by what it stands for (a pipe, a
  // deleted file), not by its text: the list can reach it only by opening the name in `folder`,
  // and `info` is the status of what opening it reaches.
  bool throughSystem = false;
  // The entry's folder is one where others may put entries: a shared folder (sticky and
  // writable by others), or a folder reached through another user's folder of one.
  bool exposed = false;
  // The entry may have been planted there: another user's in a shared folder (neither the
  // folder's owner's nor the process's user's), or, past another user's folder of one, anyone's
  // but the process's user's.
  bool planted = false;
};

// Walks `path` (a path for the system: "/" separates components) from the current folder, or
// from the root when it starts with "/", to the entry the list is written to, following every
// link as opening the name would: a chain of links, a relative target taken from the link's
// folder, a dangling link leading to the entry it names. A component missing in the letter case
// given is looked for in another (see FindIgnoringCase). Each link is judged before it is
// followed: in a folder that is sticky and writable by others (such as /tmp) anyone may plant a
// link, so one there is followed only when it belongs to the folder's owner or to the process's
// user (and has no other name); nor is anyone else's entry there taken for the name in another
// letter case, nor put before a trusted one of another case. A name that must be a folder
// (followed by "/" or ".") is one.
//
// Returns where the walk ended; or EACCES for a link that must not be followed; ELOOP for more
// links than the system follows; EISDIR when the name leads to a folder or must be one but
// is missing; ENOTDIR when a component that must be a folder is something else; ENOENT when a
// folder along the way is missing; or the errno of a failure of the system (an open, a read of
// a link, a read of a folder while looking for a name's letter case).
TSysResult<TWalkEnd> WalkToListEntry(std::string_view path);

// Whether the entry whose own status is `entry`, in the open folder `folder` (`exposed` as the
// walk to it found), may have been planted there (see TWalkEnd). False when the folder cannot
// be looked at: its walk trusted it.
bool Planted(int folder, const struct stat& entry, bool exposed);

}  // namespace tamrisk::platform::posix
