// POSIX (Linux): the facts of a list's name, from what its walk found and, at the commit, from
// what stands there then.

#include "platform/posix/list/list_target.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "platform/posix/list/attributes.h"
#include "platform/posix/list/path_walk.h"

namespace tamrisk::platform::posix {

namespace {

// Whether the process may give a file any owner and group.
bool MayChown() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  return syscall(SYS_capget, &header, data) == 0 &&
         (data[CAP_CHOWN / 32].effective & (1U << (CAP_CHOWN % 32))) != 0;
}

// Whether the id `id` has a name in the process's user namespace, by the map `mapFile` of
// /proc: a file of an id the namespace cannot name shows the overflow id, which no file can be
// given. Without /proc, or where it is hidden from the process, every id counts as mapped.
// Returns the answer, or the errno of a failure to read the map.
TSysResult<bool> IdMapped(const char* mapFile, unsigned id) {
  std::FILE* map = std::fopen(mapFile, "re");
  if (map == nullptr) {
    const int err = errno;
    return err == ENOENT || err == EACCES || err == EPERM ? TSysResult<bool>{true}
                                                          : TSysResult<bool>{.code = err};
  }
  bool mapped = false;
  unsigned inside = 0, outside = 0, count = 0;
  while (!mapped && std::fscanf(map, "%u %u %u", &inside, &outside, &count) == 3) {
    mapped = id >= inside && id - inside < count;
  }
  const int err = !mapped && std::ferror(map) ? EIO : 0;
  std::fclose(map);
  return {mapped, err};
}

// Whether the open folder `folder` is marked append-only or immutable: nothing there can be
// removed or renamed. Where the system cannot say (a kernel without statx, or without its
// flags, or a sandbox that refuses the call), it is taken not to be: its rename then fails and
// says why. Returns the answer, or the
// errno of a failure.
TSysResult<bool> KeepsItsEntries(int folder) {
  // statx, unlike the flags' ioctl, reads them from a folder opened only as a path.
  struct statx info;
  constexpr std::uint64_t kKept = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  if (statx(folder, "", AT_EMPTY_PATH, 0, &info) != 0) {
    const int err = errno;
    const bool cannotSay = err == ENOSYS || err == EINVAL || err == EPERM || err == EACCES;
    return cannotSay ? TSysResult<bool>{false} : TSysResult<bool>{.code = err};
  }
  return {(info.stx_attributes & info.stx_attributes_mask & kKept) != 0};
}

// Whether the process is in the group `gid`.
bool InGroup(gid_t gid) {
  if (gid == getegid()) {
    return true;
  }
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
  const int count = getgroups(static_cast<int>(groups.size()), groups.data());
  const auto end = groups.begin() + std::max(count, 0);
  return std::find(groups.begin(), end, gid) != end;
}

// Settles the new file's owner and group: whether they must be changed to the old list's, and
// whether the process may. A new file gets the process's user, and its group or, in a folder
// that hands its group down (set-group-ID), the folder's. False when the old list's cannot be
// given: another user's list in a folder both may write. Or the errno of a failure.
TSysResult<bool> SettleOwner(int folder, const struct stat& old, TCarried& carried) {
  struct stat in;
  if (fstat(folder, &in) != 0) {
    return {.code = errno};
  }
  const gid_t newGid = (in.st_mode & S_ISGID) != 0 ? in.st_gid : getegid();
  carried.uid = old.st_uid;
  carried.gid = old.st_gid;
  carried.chown = old.st_uid != geteuid() || old.st_gid != newGid;
  if (!carried.chown) {
    return {true};
  }
  for (const auto& [map, id] :
       {std::pair{"/proc/self/uid_map", old.st_uid}, std::pair{"/proc/self/gid_map", old.st_gid}}) {
    const TSysResult<bool> mapped = IdMapped(map, id);
    if (mapped.code != 0 || !mapped.value) {
      return mapped;
    }
  }
  return {MayChown() || (old.st_uid == geteuid() && InGroup(old.st_gid))};
}

// The kind of entry whose status is `info`.
TEntryKind KindOf(const struct stat& info) {
  switch (info.st_mode & S_IFMT) {
    case S_IFREG:
      return TEntryKind::kFile;
    case S_IFDIR:
      return TEntryKind::kFolder;
    case S_IFIFO:
      return TEntryKind::kPipe;
    case S_IFCHR:
      return TEntryKind::kCharDevice;
    case S_IFLNK:
      return TEntryKind::kLink;
    case S_IFSOCK:
      return TEntryKind::kSocket;
    default:
      return TEntryKind::kBlockDevice;
  }
}

// Adds to the facts being gathered, `facts`, what can be known of the open folder `folder`:
// whether the user may make, name and remove entries there, and whether it keeps every entry it
// has. Returns 0, or the errno of a failure.
int GatherFolder(int folder, TListFacts& facts) {
  facts.folderWritable = faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0;
  const TSysResult<bool> keeps = KeepsItsEntries(folder);
  facts.folderKeepsEntries = keeps.value;
  return keeps.code;
}

// Gathers, to `facts` (`throughSystem` set already), what can be known of the entry `name` of
// `folder`, whose status is `info` (its kind set from it): its names, whether the user may write
// and read it, whether a new file could take what it has (and what that is), and the folder's.
// Returns them, or the errno of a failure.
TSysResult<TStanding> GatherEntry(int folder, const std::string& name, const struct stat& info,
                                  TListFacts facts) {
  TStanding standing{.facts = facts};
  TListFacts& found = standing.facts;
  found.kind = KindOf(info);
  if (const int err = GatherFolder(folder, found); err != 0) {
    return {.code = err};
  }
  if (found.kind != TEntryKind::kFile) {
    return {std::move(standing)};
  }
  found.links = info.st_nlink;
  found.writeBits = (info.st_mode & 0222) != 0;
  found.writable = faccessat(folder, name.c_str(), W_OK, AT_EACCESS) == 0;
  // What it has is read through a descriptor of its own, checked to be the file judged; a link
  // of /proc's is followed as the system follows it.
  const int noFollow = found.throughSystem ? 0 : O_NOFOLLOW;
  TFd file(openat(folder, name.c_str(), O_RDONLY | noFollow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) {
    if (errno != EACCES && errno != EPERM) {
      return {.code = errno};
    }
    found.readable = false;  // what it has cannot be seen, nor carried
    return {std::move(standing)};
  }
  struct stat now;
  if (fstat(file.Get(), &now) != 0) {
    return {.code = errno};
  }
  if (now.st_dev != info.st_dev || now.st_ino != info.st_ino) {
    return {.code = EACCES};  // changed while it was judged
  }
  TSysResult<TCarried> carried = ReadCarried(file.Get());
  if (carried.code != 0) {
    return {.code = carried.code};
  }
  standing.carried = std::move(carried.value);
  standing.carried.mode = info.st_mode & 0777;
  found.carriable = false;
  if (standing.carried.whole) {
    const TSysResult<bool> owner = SettleOwner(folder, info, standing.carried);
    if (owner.code != 0) {
      return {.code = owner.code};
    }
    found.carriable = owner.value;
  }
  return {std::move(standing)};
}

}  // namespace

TSysResult<TListPlan> PlanList(std::string_view path) {
  TSysResult<TWalkEnd> walk = WalkToListEntry(path);
  if (walk.code != 0) {
    return {.code = walk.code};
  }
  TWalkEnd& end = walk.value;
  TListPlan plan;
  plan.folder = std::move(end.folder);
  plan.folderReadable = end.folderReadable;
  plan.name = std::move(end.name);
  plan.facts.exposed = end.exposed;
  if (!end.exists) {
    if (const int err = GatherFolder(plan.folder.Get(), plan.facts); err != 0) {
      return {.code = err};
    }
    return {std::move(plan)};
  }
  plan.device = end.info.st_dev;
  plan.inode = end.info.st_ino;
  plan.facts.planted = end.planted;
  plan.facts.throughSystem = end.throughSystem;
  // What a new list would take over is read again at the commit.
  TSysResult<TStanding> standing = GatherEntry(plan.folder.Get(), plan.name, end.info, plan.facts);
  if (standing.code != 0) {
    return {.code = standing.code};
  }
  plan.facts = standing.value.facts;
  return {std::move(plan)};
}

TSysResult<TStanding> FactsAtCommit(int folder, const std::string& name, bool exposed) {
  TListFacts facts;
  facts.exposed = exposed;
  struct stat info;
  if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      return {.code = errno};
    }
    if (const int err = GatherFolder(folder, facts); err != 0) {
      return {.code = err};
    }
    return {TStanding{.facts = facts}};
  }
  facts.planted = Planted(folder, info, exposed);
  return GatherEntry(folder, name, info, facts);
}

int StillAtName(int folder, const std::string& name, bool throughSystem, dev_t device,
                ino_t inode) {
  struct stat standing;
  if (fstatat(folder, name.c_str(), &standing, throughSystem ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? EACCES : errno;
  }
  return standing.st_dev == device && standing.st_ino == inode ? 0 : EACCES;
}

}  // namespace tamrisk::platform::posix
