#pragma once

// POSIX (Linux): what a new list takes over from the list it replaces (its extended attributes,
// its access control list, its owner and group, and its permission bits), or, where none
// stands at the name any more, what any new file made there gets.

#include <vector>

#include "platform/posix/errors.h"
#include "platform/posix/list/list_target.h"

namespace tamrisk::platform::posix {

// Reads the extended attributes of the old list open as `fd`, its access control list by that
// list's own name whatever the list of names gives. An attribute the process may not read, or of
// a kind the file system refuses, is left out, and said in `dropped`. What it gives is not
// `whole` when what the old list has cannot be told whole (the names or a value do not fit a
// read, or the access control list may not be read): a new file could then end up more open
// than the old, or lose what it had. Returns what it read, or the errno of a failure of the
// system (an I/O error, memory running out).
TSysResult<TCarried> ReadCarried(int fd);

// Gives the new file `fd` what `carried` holds: the attributes, the access control list or,
// when the old list had none, none, then the owner and group where they must change, then the
// permission bits. An attribute the process may not set, or of a kind the new file's file
// system does not hold, is left out; but the access control list never is. Returns every
// attribute the new list goes without (`carried.dropped` and those left out here), or the errno
// of the failure, any other failure to set an attribute among them.
TSysResult<std::vector<TDropped>> CarryOver(const TCarried& carried, int fd);

// Gives the new file `fd`, made in the open folder `folder` for its owner alone, what an
// ordinary create of a file there gives: 0666 less the umask, or what the folder's default
// access control list says. Found by making a file there for a moment, unnamed where the file
// system allows. Returns 0 or the errno of the failure.
int GiveNewFileMode(int folder, int fd);

}  // namespace tamrisk::platform::posix
