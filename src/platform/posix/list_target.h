#pragma once

// POSIX: where a new list goes and how it gets there, judged from what stands at its name.
//
//   nothing, or a plain file of one link in a folder
//   the process may write                               -> replaced: a new file takes the name
//   a link                                              -> followed, and judged again at what
//                                                          it leads to (the link stays)
//   a plain file of several links, a writable file in a
//   folder the process may not write, a pipe, a
//   character device                                    -> written in place
//   a folder, a socket, a block device, a plain file
//   without a write permission bit or that the user
//   may not write                                       -> refused
//
// Every link along the path is followed as the system follows it, each one checked against
// the rule for shared sticky folders.

#include <sys/types.h>

#include <string>

#include "common/io_code.h"

namespace tamrisk::platform::posix {

// How a list reaches its file.
enum class TWay {
  kReplace,  // a new file, moved over the name when complete
  kInPlace,  // the file at the name, truncated and written
};

// What stands at the list's name, with its links followed.
struct TListTarget {
  std::string path;  // the file the list goes to: the name, or where its links lead
  TWay way = TWay::kReplace;
  bool exists = false;       // something stands at `path`
  bool regular = false;      // it is a plain file
  bool multiLinked = false;  // a file of several links, or of none (deleted, still open)
  bool throughName = false;  // reached only by opening the name (a link of /proc's)
  mode_t mode = 0;           // its permission bits; for a new file those the umask leaves
  uid_t uid = 0;
  gid_t gid = 0;
};

// Judges what stands at `path` (a path for the system) and fills `target`. A link is followed
// as opening the name would follow it: along a chain, a relative target taken from the link's
// folder, a dangling link leading to the file it names. Returns kOk; kAccessDenied for a folder,
// a socket, a block device, a plain file without write permission, or a link anywhere along the
// path that must not be followed (one planted in a shared sticky folder by someone else);
// kInvalidFilename for a loop of links.
TIoCode FindListTarget(const std::string& path, TListTarget& target);

// The folder part of `path` with its final "/", "./" for none.
std::string FolderOf(const std::string& path);

}  // namespace tamrisk::platform::posix
