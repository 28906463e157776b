#pragma once

// POSIX (Linux): what a new list takes over from the list it replaces.

#include "platform/posix/list_target.h"

namespace tamrisk::platform::posix {

// Gives the new file `fd` what the file of `target` has, where the process may set it: its
// extended attributes, its access control list (or none, when it has none), its owner and
// group, and its permission bits. A new list (nothing at the name) keeps what its creation gave
// it. An attribute the process may not set is left out. Returns 0; EPERM when the owner or
// the group cannot be given, so that the file must be written in place instead; or the errno
// of a failed change of the permission bits.
int CarryOver(const TListTarget& target, int fd);

}  // namespace tamrisk::platform::posix
