#pragma once

// POSIX (Linux): what a new list takes over from the list it replaces: its extended attributes,
// its access control list, its owner and group, and its permission bits.

#include "platform/posix/list_target.h"

namespace tamrisk::platform::posix {

// Reads the extended attributes of the old list open as `fd` into `carried`, its access control
// list by that list's own name whatever the list of names gives. An attribute the process may
// not read is left out. `whole` is false when what the old list has cannot be told whole (the
// names do not fit one read, or a value or the access control list cannot be read): a new
// file could then end up more open than the old, or lose what it had. Returns 0, or the errno
// of a failure for want of memory.
int ReadCarried(int fd, TCarried& carried, bool& whole);

// Gives the new file `fd` what `carried` holds: the attributes (one the process may not set,
// or that the new file's file system does not hold, is left out, but for the access control
// list), the access control list or, when the old list had none, none, then the owner and
// group where they must change, then the permission bits. Returns 0 or the errno of the
// failure.
int CarryOver(const TCarried& carried, int fd);

}  // namespace tamrisk::platform::posix
