// End-to-end runs against a list's name that is not what it seems: links to names the system
// refuses, an earlier list whose attributes cannot be read whole, a letter-case lookup that
// fails. The run fails with a report and writes nothing, or writes no more than the rules allow.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/end_to_end.h"
#include "support/posix/failing_run.h"
#include "support/posix/hostile_fixture.h"
#include "support/posix/other_user.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

// A link leading to a name the system refuses to open for a list, a file taken for a folder
// ("file/." or "file/") or a folder that is missing ("newdir/"), fails the run as the open
// would, and nothing is made or overwritten where it leads: the trailing "/" or "/." is not
// dropped. (A name given on the command line always ends in ".lst", so only a link can end so.)
TEST_F(HostilePaths, ALinkToANameTheSystemRefusesFailsTheRun) {
  const fs::path target = Top() / "tgt";
  auto makeTarget = [&] {
    fs::remove_all(target);
    WriteFile(target / "file", kOld);
    fs::create_symlink("file", target / "filelink");
    fs::create_symlink("newdir2", target / "dangling");
    return StateOf(target);
  };
  for (const char* to : {
           "tgt/file/.",     // ENOTDIR
           "tgt/file/",      // ENOTDIR, EISDIR for a create
           "tgt/filelink/",  // the same through a link
           "tgt/newdir/",    // EISDIR: a create cannot make a folder
           "tgt/dangling/",  // the same through a dangling link
           "tgt/newdir/.",   // ENOENT
       }) {
    SCOPED_TRACE(to);
    const TFolderState before = makeTarget();
    fs::remove(Top() / "pak.lst");
    fs::create_symlink(to, Top() / "pak.lst");
    const TProcessResult run = RunTamrisk({"data", "pak"}, Top());
    EXPECT_EQ(run.status, 1);
    ExpectReport(run.err, "pak.lst: ", true);
    EXPECT_TRUE(fs::is_symlink(Top() / "pak.lst"));
    EXPECT_EQ(StateOf(target), before);
    EXPECT_EQ(TemporaryNames(Top()), std::vector<std::string>{});
  }
}

// ---- Attributes that cannot be read whole

// A tmpfs mounted on `at` for as long as this lives.
class TTmpfs {
 public:
  explicit TTmpfs(fs::path at) : at_(std::move(at)) {
    fs::create_directory(at_);
    mounted_ = mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=16m,mode=0755") == 0;
    error_ = mounted_ ? 0 : errno;
  }
  ~TTmpfs() {
    if (mounted_) {
      umount2(at_.c_str(), MNT_DETACH);
    }
  }
  TTmpfs(const TTmpfs&) = delete;
  TTmpfs& operator=(const TTmpfs&) = delete;

  // 0 once mounted, or the errno of the refusal.
  int Error() const { return error_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  int error_ = 0;
};

// An entry of an access control list, as the attribute system.posix_acl_access holds it after
// its version: the tag, the permissions and the user or group (little-endian, as is this
// machine).
struct TAclEntry {
  std::uint16_t tag;
  std::uint16_t permissions;
  std::uint32_t id;
  bool operator==(const TAclEntry&) const = default;
};

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclMask = 0x10,
                        kAclOther = 0x20;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;
constexpr std::uint32_t kDaemon = 1;

std::string AclValue(const std::vector<TAclEntry>& entries) {
  std::string value(reinterpret_cast<const char*>(&kAclVersion), sizeof kAclVersion);
  for (const TAclEntry& entry : entries) {
    value.append(reinterpret_cast<const char*>(&entry), sizeof entry);
  }
  return value;
}

// The entries of `path`'s access control list; none when it has none.
std::vector<TAclEntry> AclOf(const fs::path& path) {
  std::string value(4096, '\0');
  const ssize_t size = getxattr(path.c_str(), kAccessAcl, value.data(), value.size());
  std::vector<TAclEntry> entries;
  for (std::size_t at = sizeof kAclVersion;
       size > 0 && at + sizeof(TAclEntry) <= static_cast<std::size_t>(size);
       at += sizeof(TAclEntry)) {
    TAclEntry entry;
    std::memcpy(&entry, value.data() + at, sizeof entry);
    entries.push_back(entry);
  }
  return entries;
}

// The permissions that `path` grants its group and others, as the access control list, or the
// mode where there is none, says.
std::pair<unsigned, unsigned> GroupAndOthers(const fs::path& path) {
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  unsigned group = (info.st_mode >> 3) & 7, others = info.st_mode & 7, mask = 7;
  for (const TAclEntry& entry : AclOf(path)) {
    if (entry.tag == kAclGroupObj) {
      group = entry.permissions;
    } else if (entry.tag == kAclMask) {
      mask = entry.permissions;
    }
  }
  return {group & mask, others};
}

// An earlier list with more names of extended attributes than the system lists at once (64 KiB)
// and an access control list that gives daemon read and write and the group nothing: the new
// list is no more open than the earlier one (daemon keeps its entry, the group and others get
// nothing), or the run fails with a report and leaves the earlier list as it was.
TEST_F(HostilePaths, AttributesThatCannotBeReadWholeDoNotWidenAccess) {
  if (!Privileged()) {
    GTEST_SKIP() << "needs root to mount a tmpfs";
  }
  const TTmpfs tmpfs(Top() / "mnt");
  if (tmpfs.Error() != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(tmpfs.Error());
  }
  const fs::path old = Top() / "mnt/pak.lst";
  WriteFile(old, kOld);
  if (setxattr(old.c_str(), "user.probe", "", 0, 0) != 0) {
    GTEST_SKIP() << "this kernel's tmpfs keeps no user attributes: " << std::strerror(errno);
  }
  ASSERT_EQ(removexattr(old.c_str(), "user.probe"), 0);
  const std::string acl = AclValue({{kAclUserObj, 6, kNoId},
                                    {kAclUser, 6, kDaemon},
                                    {kAclGroupObj, 0, kNoId},
                                    {kAclMask, 6, kNoId},
                                    {kAclOther, 0, kNoId}});
  if (setxattr(old.c_str(), kAccessAcl, acl.data(), acl.size(), 0) != 0) {
    GTEST_SKIP() << "this kernel's tmpfs keeps no access control lists: " << std::strerror(errno);
  }
  for (int i = 0; i < 300; ++i) {
    const std::string name = "user." + std::to_string(1000 + i) + std::string(240, 'x');
    ASSERT_EQ(setxattr(old.c_str(), name.c_str(), "", 0, 0), 0) << std::strerror(errno);
  }
  std::vector<char> names(64 << 10);
  ASSERT_EQ(llistxattr(old.c_str(), names.data(), names.size()), -1);
  ASSERT_EQ(errno, E2BIG);
  ASSERT_EQ(GroupAndOthers(old), std::make_pair(0u, 0u));
  struct stat before;
  ASSERT_EQ(stat(old.c_str(), &before), 0);

  // Written where it is: the same file, with all it had.
  const TProcessResult run = RunTamrisk({"data", "mnt/pak"}, Top());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(old), Expected());
  struct stat after;
  ASSERT_EQ(stat(old.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  const std::vector<TAclEntry> entries = AclOf(old);
  EXPECT_EQ(std::ranges::count(entries, TAclEntry{kAclUser, 6, kDaemon}), 1)
      << "daemon's entry is lost";
  EXPECT_EQ(GroupAndOthers(old), std::make_pair(0u, 0u)) << "the group or others got access";
  for (const int i : {0, 299}) {
    const std::string name = "user." + std::to_string(1000 + i) + std::string(240, 'x');
    EXPECT_EQ(getxattr(old.c_str(), name.c_str(), nullptr, 0), 0) << name << " is lost";
  }
  EXPECT_EQ(TemporaryNames(Top() / "mnt"), std::vector<std::string>{});
}

// ---- A failed letter-case lookup

// The list's name stands in another letter case ("Out.lst" for "out.lst"), and a read of a
// folder fails: whichever read it is, the scan's or the lookup's, through getdents64 or the C
// library's readdir, the run fails with the reason, and no second list is made beside the first
// (as one would be if the failed lookup passed for "not there").
TEST_F(HostilePaths, AFailedLetterCaseLookupFailsTheRun) {
#ifdef TAMRISK_STATIC
  GTEST_SKIP() << "a statically linked tamrisk loads no preloaded library";
#endif
  const fs::path folder = Top() / "case";
  WriteFile(folder / "dd/a.txt");
  const std::vector<std::string> names = {"Out.lst", "dd"};
  const std::vector<std::string> args = {"dd", "OUT"};
  for (const std::string& call : {std::string("getdents64"), std::string("readdir")}) {
    SCOPED_TRACE(call);
    // An unhindered run finds the list in its other letter case.
    WriteFile(folder / "Out.lst", kOld);
    const TTempFolder counts;
    TProcessResult run = RunWithFailingCall(args, folder, call + ":0", counts / "count");
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(Names(folder), names);
    ASSERT_NE(ReadFile(folder / "Out.lst"), kOld);
    const int calls = std::stoi(ReadFile(counts / "count"));
    for (int n = 1; n <= calls; ++n) {
      SCOPED_TRACE(n);
      WriteFile(folder / "Out.lst", kOld);
      run = RunWithFailingCall(args, folder, call + ":" + std::to_string(n));
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find(": I/O error 5: Input/output error.\r\n"), std::string::npos)
          << run.err;
      EXPECT_EQ(Names(folder), names);
      EXPECT_EQ(ReadFile(folder / "Out.lst"), kOld);
      fs::remove(folder / "out.lst");
    }
  }
}

}  // namespace
}  // namespace tamrisk::testing
