// POSIX (Linux): the plan of a list's writing, from what its name's walk found.

#include "platform/posix/list_target.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/posix/attributes.h"
#include "platform/posix/path_walk.h"
#include "platform/posix/posix.h"

namespace tamrisk::platform::posix {

namespace {

using TWay = TListPlan::TWay;

// Whether the process may give a file any owner and group.
bool MayChown() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  return syscall(SYS_capget, &header, data) == 0 &&
         (data[CAP_CHOWN / 32].effective & (1U << (CAP_CHOWN % 32))) != 0;
}

// Whether the id `id` has a name in the process's user namespace, by the map `mapFile` of
// /proc: a file of an id the namespace cannot name shows the overflow id, which no file can be
// given. Without /proc, every id counts as mapped.
bool IdMapped(const char* mapFile, unsigned id) {
  std::FILE* map = std::fopen(mapFile, "re");
  if (map == nullptr) {
    return true;
  }
  bool mapped = false;
  unsigned inside = 0, outside = 0, count = 0;
  while (!mapped && std::fscanf(map, "%u %u %u", &inside, &outside, &count) == 3) {
    mapped = id >= inside && id - inside < count;
  }
  std::fclose(map);
  return mapped;
}

}  // namespace

bool KeepsItsEntries(int folder) {
  // statx, unlike the flags' ioctl, reads them from a folder opened only as a path.
  struct statx info;
  constexpr std::uint64_t kKept = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
  return statx(folder, "", AT_EMPTY_PATH, 0, &info) == 0 &&
         (info.stx_attributes & info.stx_attributes_mask & kKept) != 0;
}

namespace {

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
// given: another user's list in a folder both may write.
bool SettleOwner(int folder, const struct stat& old, TCarried& carried) {
  struct stat in;
  if (fstat(folder, &in) != 0) {
    return false;
  }
  const gid_t newGid = (in.st_mode & S_ISGID) != 0 ? in.st_gid : getegid();
  carried.uid = old.st_uid;
  carried.gid = old.st_gid;
  carried.chown = old.st_uid != geteuid() || old.st_gid != newGid;
  if (!carried.chown) {
    return true;
  }
  const bool mapped =
      IdMapped("/proc/self/uid_map", old.st_uid) && IdMapped("/proc/self/gid_map", old.st_gid);
  return mapped && (MayChown() || (old.st_uid == geteuid() && InGroup(old.st_gid)));
}

// Whether a new file that replaces the plain file `old`, at `plan`'s name, can take over what
// the old one has; fills `plan.carried` when it can. Returns 0, or the errno of a failure.
int PlanReplacement(const struct stat& old, TListPlan& plan, bool& possible) {
  possible = false;
  // Its attributes are read through a descriptor of its own, checked to be the file judged.
  TFd file(openat(plan.folder.Get(), plan.name.c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) {
    // One the process may write but not read: what it has cannot be seen, nor carried.
    return errno == EACCES || errno == EPERM ? 0 : errno;
  }
  struct stat now;
  if (fstat(file.Get(), &now) != 0) {
    return errno;
  }
  if (now.st_dev != old.st_dev || now.st_ino != old.st_ino) {
    return EACCES;  // changed while it was judged
  }
  bool whole = false;
  if (const int err = ReadCarried(file.Get(), plan.carried, whole); err != 0) {
    return err;
  }
  plan.carried.mode = old.st_mode & 0777;
  possible = whole && SettleOwner(plan.folder.Get(), old, plan.carried);
  return 0;
}

// What the walk, or a look just before the commit, found at the list's name.
struct TEntryFacts {
  struct stat info;      // the entry's own status
  bool exposed = false;  // see TWalkEnd
  bool planted = false;  // see TWalkEnd
  bool throughSystem = false;
};

// Decides how the list reaches the entry `plan.name` of `plan.folder`, which stands there as
// `facts` say. Returns 0, EACCES for what a list must not be written to, or the errno of a
// failure.
int JudgeEntry(const TEntryFacts& facts, TListPlan& plan) {
  const struct stat& info = facts.info;
  plan.device = info.st_dev;
  plan.inode = info.st_ino;
  plan.throughSystem = facts.throughSystem;
  if (S_ISDIR(info.st_mode) || S_ISSOCK(info.st_mode) || S_ISBLK(info.st_mode) ||
      S_ISLNK(info.st_mode)) {
    // Nothing a list can be: a socket cannot be written, and a device's node must not be
    // replaced nor its disk overwritten. (A link is followed by the walk: one found at the name
    // later has been put there since.)
    return EACCES;
  }
  if (facts.planted || (facts.exposed && S_ISREG(info.st_mode) && info.st_nlink != 1)) {
    // Another user's file or pipe in a shared folder may be a trap: written, it would feed them
    // the list; replaced, the list would become theirs. The system's own guard for such
    // folders refuses it too. So is a file of several names there: anyone may have linked
    // another file of the user's to the name, where the system lets anyone link any file.
    return EACCES;
  }
  plan.way = TWay::kInPlace;
  if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
    plan.sync = false;  // a reader waits at it: a new file would never reach it
    return 0;
  }
  // A file is overwritten only where Windows would let it be: never one without a write
  // permission bit (not even by root), never one the user may not write.
  if ((info.st_mode & 0222) == 0 ||
      faccessat(plan.folder.Get(), plan.name.c_str(), W_OK, AT_EACCESS) != 0) {
    return EACCES;
  }
  // A new file would leave the other links with the earlier list, and cannot be made in a
  // folder the process may not write: such a file is written where it is. So is a file reached
  // only through the system's link, and one whose attributes or owner a new file could not
  // take.
  if (info.st_nlink != 1 || facts.throughSystem ||
      faccessat(plan.folder.Get(), ".", W_OK | X_OK, AT_EACCESS) != 0 ||
      KeepsItsEntries(plan.folder.Get())) {
    return 0;
  }
  bool possible = false;
  if (const int err = PlanReplacement(info, plan, possible); err != 0) {
    return err;
  }
  if (possible) {
    plan.way = TWay::kReplace;
    plan.replacing = true;
  }
  return 0;
}

}  // namespace

int PlanList(std::string_view path, TListPlan& plan) {
  plan = TListPlan{};
  TWalkEnd end;
  if (const int err = WalkToListEntry(path, end); err != 0) {
    return err;
  }
  plan.folder = std::move(end.folder);
  plan.folderReadable = end.folderReadable;
  plan.name = std::move(end.name);
  plan.exposed = end.exposed;
  if (!end.exists) {
    return 0;  // a new list
  }
  return JudgeEntry(TEntryFacts{end.info, end.exposed, end.planted, end.throughSystem}, plan);
}

int TakeOverAtCommit(int folder, const std::string& name, bool exposed, int fd, bool& replacing) {
  replacing = false;
  TListPlan plan;
  plan.folder.Reset(fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!plan.folder) {
    return errno;
  }
  plan.name = name;
  TEntryFacts facts;
  if (fstatat(folder, name.c_str(), &facts.info, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  facts.exposed = exposed;
  facts.planted = Planted(folder, facts.info, exposed);
  if (const int err = JudgeEntry(facts, plan); err != 0) {
    return err;
  }
  if (plan.way != TWay::kReplace) {
    // What stands there now would be written in place: the new file cannot take its place.
    return EACCES;
  }
  replacing = true;
  return CarryOver(plan.carried, fd);
}

}  // namespace tamrisk::platform::posix
