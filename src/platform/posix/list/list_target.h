#pragma once

// POSIX: what stands at a list's name, gathered as the facts DecideListWay decides from
// (list_way.h), at the start of the run and again at the commit. What a replaced list takes
// over is read at the commit, from what stands at the name then.
//
// The plan holds the folder's descriptor from the judgement to the commit: what is made, named
// and removed is made, named and removed there, by the entry's plain name.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/list_way.h"
#include "platform/platform.h"
#include "platform/posix/errors.h"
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
  // The attributes the new list goes without, and why: the system refused to read them.
  std::vector<TDropped> dropped;
  // Whether what the old list has was told whole (see ReadCarried).
  bool whole = false;
};

// Where a list goes, and what was found there.
struct TListPlan {
  TListFacts facts;
  // The folder the list's entry is in, and the entry's name there (no "/"). The folder is open
  // for reading where the process may read it, so that the commit can sync it.
  TFd folder;
  bool folderReadable = false;
  std::string name;
  // The entry found there, to be checked when it is opened and at the commit.
  dev_t device = 0;
  ino_t inode = 0;
};

// Walks the list's name `path` (a path for the system) and gathers the facts of what stands
// there. The fact `unnamedFiles` is left for the making of the file to find. Returns the plan, or
// the errno of the walk's failure (see WalkToListEntry) or of the system's.
TSysResult<TListPlan> PlanList(std::string_view path);

// What stands at a list's name at the commit, and what a new list takes over from it.
struct TStanding {
  TListFacts facts;
  TCarried carried = {};
};

// Gathers again, just before a new list takes the name `name` in `folder` (`exposed` as the
// walk found it), the facts of what stands there now: something may have come, gone or changed
// while the list was made. Where a replaced list stands there, reads what the new one takes
// over (see ReadCarried). Returns them, or the errno of a failure.
TSysResult<TStanding> FactsAtCommit(int folder, const std::string& name, bool exposed);

// Whether the entry `name` of `folder` is still the file of `device` and `inode` (a link of
// /proc's followed, when `throughSystem`, as the file was reached through one; any other entry
// taken for itself). Returns 0, EACCES when it leads elsewhere or nowhere, or the errno of a
// failure.
int StillAtName(int folder, const std::string& name, bool throughSystem, dev_t device, ino_t inode);

}  // namespace tamrisk::platform::posix
