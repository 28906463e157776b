// End-to-end runs against a list's name that is not what it seems: links that another user
// plants in a shared sticky folder, behind a chain of trusted links too long to spell out or
// swapped in while tamrisk runs; links to names the system refuses; an earlier list whose
// attributes cannot be read whole; a letter-case lookup that fails; and the calls that make,
// name and sync the list, as strace sees them. Whatever stands at the name, the list lands
// where the name leads and the rules allow, or the run fails with a report and writes nothing.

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
#include "support/posix/other_user.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kOld[] = "old\r\n\r\n";

// A scratch folder holding the resource folder `data`, with the list of an unhindered run.
class HostilePaths : public ::testing::Test {
 protected:
  HostilePaths() {
    WriteFile(Data() / "a.txt");
    WriteFile(Data() / "b.wav");
    expected_ = UnhinderedList("data", Top());
  }

  const fs::path& Top() const { return dir_.Path(); }
  fs::path Data() const { return dir_ / "data"; }
  const std::string& Expected() const { return expected_; }

 private:
  TTempDir dir_;
  std::string expected_;
};

// ---- Links planted by another user

// A setting under /proc/sys, given `value` for as long as this lives where the system lets the
// test change it, and then set back.
class TSystemSetting {
 public:
  TSystemSetting(fs::path path, const std::string& value) : path_(std::move(path)) {
    std::ifstream in(path_);
    std::getline(in, before_);
    changed_ = in.good() && before_ != value && Write(value);
  }
  ~TSystemSetting() {
    if (changed_) {
      Write(before_);
    }
  }
  TSystemSetting(const TSystemSetting&) = delete;
  TSystemSetting& operator=(const TSystemSetting&) = delete;

 private:
  bool Write(const std::string& value) const {
    std::ofstream out(path_);
    out << value << '\n';
    return out.good();
  }

  fs::path path_;
  std::string before_;
  bool changed_ = false;
};

// What a folder holds: each name with its content, or its kind when it is no plain file.
using TFolderState = std::map<std::string, std::string>;

TFolderState StateOf(const fs::path& folder) {
  TFolderState state;
  for (const std::string& name : Names(folder)) {
    const fs::file_status status = fs::symlink_status(folder / name);
    state[name] = status.type() == fs::file_type::regular
                      ? ReadFile(folder / name)
                      : "<kind " + std::to_string(static_cast<int>(status.type())) + ">";
  }
  return state;
}

// Puts `folder`, which holds only plain files, back as `state` says.
void Restore(const fs::path& folder, const TFolderState& state) {
  for (const std::string& name : Names(folder)) {
    if (!state.contains(name)) {
      fs::remove_all(folder / name);
    }
  }
  for (const auto& [name, content] : state) {
    WriteFile(folder / name, content);
  }
}

// Plants a link to `to` at `at` as nobody. Returns 0 or the errno of the failure.
int PlantAsNobody(const std::string& to, const fs::path& at) {
  return RunAs(kNobody, [&] { return symlink(to.c_str(), at.c_str()) == 0 ? 0 : errno; });
}

// Besides `data`: a shared sticky folder `sticky` (root's, mode 1777) where nobody plants links,
// and root's folder `guarded` holding root's file `precious`, where the links lead. The system's
// own guard against such links is put aside where it can be: tamrisk follows links itself and
// must keep the rule whatever the system's setting.
class HostilePlantedLinks : public HostilePaths {
 protected:
  void SetUp() override {
    if (!Privileged()) {
      GTEST_SKIP() << "needs root to act as another user";
    }
    chmod(Top().c_str(), 0755);
    fs::create_directory(Sticky());
    chmod(Sticky().c_str(), 01777);
    WriteFile(Guarded() / "precious", kOld);
  }

  fs::path Sticky() const { return Top() / "sticky"; }
  fs::path Guarded() const { return Top() / "guarded"; }

 private:
  TSystemSetting systemGuard_{"/proc/sys/fs/protected_symlinks", "0"};
};

// Trusted links whose targets climb to the root with hundreds of "../" and come back down make
// a chain the system follows, but longer than the longest path when spelled out step by step.
// The planted link at its end is refused all the same, at the list's name or standing for a
// folder of its path, and nothing is written where it leads.
TEST_F(HostilePlantedLinks, ALongChainOfTrustedLinksStillRefusesAPlantedOne) {
  std::string climb;
  for (int i = 0; i < 700; ++i) {
    climb += "../";
  }
  climb += Top().relative_path().string();
  // own/l1 -> own/l2 -> sticky, both root's in root's folder.
  fs::create_directory(Top() / "own");
  fs::create_symlink(climb + "/own/l2", Top() / "own/l1");
  fs::create_symlink(climb + "/sticky", Top() / "own/l2");
  WriteFile(Guarded() / "out.lst", kOld);
  const TFolderState before = StateOf(Guarded());
  const struct {
    const char* what;
    const char* planted;  // the name in the sticky folder
    const char* to;
    std::string list;  // the list's name, as given
  } rows[] = {
      {"at the list's name", "out.lst", "../guarded/out.lst", "own/l1/out"},
      {"for a folder of the path", "sub", "../guarded", "own/l1/sub/out"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(PlantAsNobody(row.to, Sticky() / row.planted), 0);
    // The system itself goes the whole way.
    std::error_code error;
    ASSERT_TRUE(fs::equivalent(Top() / (row.list + ".lst"), Guarded() / "out.lst", error))
        << error.message();
    const TProcessResult run = RunTamrisk({"data", row.list}, Top());
    EXPECT_EQ(run.status, 1);
    ExpectReport(run.err, row.list + ".lst: File access denied", true);
    EXPECT_EQ(StateOf(Guarded()), before);
    EXPECT_EQ(TemporaryNames(Sticky()), std::vector<std::string>{});
    fs::remove(Sticky() / row.planted);
    Restore(Guarded(), before);
  }
}

// How many runs of each row, and how many turns the planter may take at the most (it is killed
// long before, once the runs are over).
constexpr int kRacedRuns = 200;
constexpr long kMaxTurns = 100'000'000;

// What the planter puts at a name in turn, as fast as it can.
enum class TSwap {
  kFileAndLink,     // a plain file, then a link, each moved over the name whole
  kLinkAndNothing,  // a link moved to the name, then moved away again
  kLinkAndFolder,   // a link, then a folder of its own, exchanged in one move
};

// Swaps what stands at `name` in the current folder, a link to `to` among it, for as long as it
// is let. Spare names beside it hold what is not at the name. Ends where a swap it needs is
// refused for good.
void SwapForever(TSwap swap, const char* name, const char* to) {
  if (swap == TSwap::kLinkAndFolder && (mkdir(".folder", 0755) != 0 || symlink(to, name) != 0)) {
    return;
  }
  for (long i = 0; i < kMaxTurns; ++i) {
    switch (swap) {
      case TSwap::kFileAndLink:
        // What a run leaves at the name in place of either is replaced in its turn.
        if (const int fd = open(".file", O_WRONLY | O_CREAT | O_CLOEXEC, 0666); fd >= 0) {
          close(fd);
        }
        rename(".file", name);
        symlink(to, ".link");
        rename(".link", name);
        break;
      case TSwap::kLinkAndNothing:
        symlink(to, ".link");
        rename(".link", name);
        rename(name, ".link");
        break;
      case TSwap::kLinkAndFolder:
        if (renameat2(AT_FDCWD, ".folder", AT_FDCWD, name, RENAME_EXCHANGE) != 0) {
          return;
        }
        break;
    }
  }
}

// A link that nobody swaps in after tamrisk has walked the path never has a run write where it
// leads, nor leave a temporary file anywhere: at the list's name, in turn with a plain file of
// nobody's; standing for a folder of the path, in turn with nothing or with a folder of nobody's,
// with or without an earlier list where it leads. Each run may fail or write the list at the
// name; the guarded folder must stay as it was.
TEST_F(HostilePlantedLinks, ALinkSwappedInWhileTamriskRunsIsNeverWrittenThrough) {
  const struct {
    const char* what;
    TSwap swap;
    const char* planted;  // the name in the sticky folder
    const char* to;
    const char* list;
    bool earlier;  // the guarded folder holds a list of the name the link leads to
  } rows[] = {
      {"at the list's name, with a file", TSwap::kFileAndLink, "out.lst", "../guarded/precious",
       "sticky/out", false},
      {"for a folder, with nothing", TSwap::kLinkAndNothing, "sub", "../guarded", "sticky/sub/out",
       false},
      {"for a folder, with a folder", TSwap::kLinkAndFolder, "sub", "../guarded", "sticky/sub/out",
       false},
      {"for a folder, with a folder, over an earlier list", TSwap::kLinkAndFolder, "sub",
       "../guarded", "sticky/sub/out", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.earlier) {
      WriteFile(Guarded() / "out.lst", kOld);
    }
    const TFolderState before = StateOf(Guarded());
    int writtenThrough = 0;
    std::vector<std::string> leftovers;
    auto takeLeftovers = [&](const fs::path& folder) {
      for (const std::string& name : TemporaryNames(folder)) {
        leftovers.push_back((folder.lexically_relative(Top()) / name).string());
        fs::remove(folder / name);
      }
    };
    TAdversary planter(kNobody, [&] {
      if (chdir(Sticky().c_str()) == 0) {
        SwapForever(row.swap, row.planted, row.to);
      }
    });
    for (int i = 0; i < kRacedRuns; ++i) {
      RunTamrisk({"data", row.list}, Top());
      takeLeftovers(Sticky());
      takeLeftovers(Guarded());
      if (StateOf(Guarded()) != before) {
        ++writtenThrough;
        Restore(Guarded(), before);
      }
      // A list of root's own where the planter's names go would stop it: it may not move it.
      for (const char* name : {row.planted, ".file", ".link"}) {
        struct stat info;
        if (lstat((Sticky() / name).c_str(), &info) == 0 && info.st_uid == 0 &&
            !S_ISDIR(info.st_mode)) {
          fs::remove(Sticky() / name);
        }
      }
    }
    EXPECT_TRUE(planter.Stop()) << "the planter ended before the runs did";
    EXPECT_EQ(writtenThrough, 0) << "of " << kRacedRuns << " runs";
    // The runs that wrote the list into nobody's folder left nothing beside it either.
    for (const auto& entry : fs::recursive_directory_iterator(Sticky())) {
      if (entry.path().filename().string().starts_with(".tamrisk-")) {
        leftovers.push_back(entry.path().lexically_relative(Top()).string());
      }
    }
    EXPECT_EQ(leftovers, std::vector<std::string>{});
    for (const auto& entry : fs::directory_iterator(Sticky())) {
      fs::remove_all(entry.path());
    }
    fs::remove(Guarded() / "out.lst");
  }
}

// ---- Names the system refuses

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

  const TProcessResult run = RunTamrisk({"data", "mnt/pak"}, Top());
  if (run.status == 0) {
    EXPECT_EQ(ReadFile(old), Expected());
    const std::vector<TAclEntry> entries = AclOf(old);
    EXPECT_EQ(std::ranges::count(entries, TAclEntry{kAclUser, 6, kDaemon}), 1)
        << "daemon's entry is lost";
    EXPECT_EQ(GroupAndOthers(old), std::make_pair(0u, 0u)) << "the group or others got access";
  } else {
    EXPECT_EQ(run.status, 1);
    ExpectReport(run.err, "mnt/pak.lst: ", true);
    EXPECT_EQ(ReadFile(old), kOld);
    EXPECT_EQ(AclValue(AclOf(old)), acl);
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
    const TTempDir counts;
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

// ---- The calls that make, name and sync the list

// One system call of a trace, as strace writes it: its name, its arguments and its whole line.
struct TTracedCall {
  std::string name;
  std::vector<std::string> args;
  std::string line;
};

// The arguments of a call from `text`, which starts after its "(": split at the commas outside
// strings and brackets, up to the ")" that closes the call.
std::vector<std::string> SplitArgs(std::string_view text) {
  std::vector<std::string> args;
  std::string arg;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      arg += c;
      if (c == '\\' && i + 1 < text.size()) {
        arg += text[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == ')' && depth == 0) {
      break;
    }
    if (c == ',' && depth == 0) {
      args.push_back(arg);
      arg.clear();
      continue;
    }
    if (c == ' ' && arg.empty()) {
      continue;
    }
    depth += (c == '(' || c == '[' || c == '{' || c == '<') -
             (c == ')' || c == ']' || c == '}' || c == '>');
    quoted = c == '"';
    arg += c;
  }
  if (!arg.empty()) {
    args.push_back(arg);
  }
  return args;
}

// The calls of a trace of `strace -f -o`, in the order in which they ended; a call that another
// thread's call interrupted is joined from its two lines.
std::vector<TTracedCall> TracedCalls(const std::string& trace) {
  std::vector<TTracedCall> calls;
  std::map<std::string, std::string> unfinished;  // process -> the start of its call
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t space = line.find(' ');
    const std::size_t start = line.find_first_not_of(' ', space);
    if (space == std::string::npos || start == std::string::npos) {
      continue;
    }
    const std::string process = line.substr(0, space);
    std::string call = line.substr(start);
    if (constexpr std::string_view kCut = " <unfinished ...>"; call.ends_with(kCut)) {
      unfinished[process] = call.substr(0, call.size() - kCut.size());
      continue;
    }
    if (call.starts_with("<... ")) {
      const std::size_t resumed = call.find(" resumed>");
      if (resumed == std::string::npos) {
        continue;
      }
      call = unfinished[process] + call.substr(resumed + 9);
    }
    const std::size_t open = call.find('(');
    if (open == std::string::npos || call.starts_with("+++") || call.starts_with("---")) {
      continue;
    }
    calls.push_back(
        {call.substr(0, open), SplitArgs(std::string_view(call).substr(open + 1)), call});
  }
  return calls;
}

// A file as a call names it: the folder descriptor the name is taken from, as strace writes it
// ("AT_FDCWD</path>" or "5</path>"), and the name, quotes and all.
struct TNamedFile {
  std::string folder;
  std::string name;
};

// What a call does to a file by name.
struct TNaming {
  std::vector<TNamedFile> opened;  // opened with a create or for writing, or a link's source
  std::vector<TNamedFile> named;   // given a name, moved or removed by name
  bool namesTheList = false;       // a link or a move: the list takes its name
};

// What `call` does by name to the files it opens to write, makes, links, moves or removes.
TNaming NamingOf(const TTracedCall& call) {
  const std::vector<std::string>& a = call.args;
  const std::string cwd = "AT_FDCWD";
  auto writes = [](const std::string& flags) {
    for (const char* flag : {"O_CREAT", "O_TMPFILE", "O_WRONLY", "O_RDWR", "O_TRUNC"}) {
      if (flags.find(flag) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  TNaming naming;
  const std::string& n = call.name;
  if ((n == "open" && a.size() >= 2 && writes(a[1])) || (n == "creat" && !a.empty())) {
    naming.opened.push_back({cwd, a[0]});
  } else if ((n == "openat" || n == "openat2") && a.size() >= 3 && writes(a[2])) {
    naming.opened.push_back({a[0], a[1]});
  } else if ((n == "link" || n == "rename") && a.size() >= 2) {
    (n == "link" ? naming.opened : naming.named).push_back({cwd, a[0]});
    naming.named.push_back({cwd, a[1]});
    naming.namesTheList = true;
  } else if ((n == "linkat" || n == "renameat" || n == "renameat2") && a.size() >= 4) {
    (n == "linkat" ? naming.opened : naming.named).push_back({a[0], a[1]});
    naming.named.push_back({a[2], a[3]});
    naming.namesTheList = true;
  } else if (n == "unlink" && !a.empty()) {
    naming.named.push_back({cwd, a[0]});
  } else if (n == "unlinkat" && a.size() >= 2) {
    naming.named.push_back({a[0], a[1]});
  }
  return naming;
}

// The path strace gives a descriptor ("5</path>"), empty for none.
std::string PathOfDescriptor(const std::string& arg) {
  const std::size_t open = arg.find('<');
  const std::size_t close = arg.find('>', open);
  return open == std::string::npos || close == std::string::npos
             ? std::string()
             : arg.substr(open + 1, close - open - 1);
}

// The name of `file` without its quotes.
std::string Unquoted(const TNamedFile& file) {
  return file.name.size() >= 2 && file.name.front() == '"'
             ? file.name.substr(1, file.name.size() - 2)
             : file.name;
}

// Whether `file` lies below `folder`: not one of the files a sanitizer's runtime makes for
// itself elsewhere.
bool Below(const TNamedFile& file, const fs::path& folder) {
  const std::string name = Unquoted(file);
  const std::string path =
      name.starts_with('/') ? name : PathOfDescriptor(file.folder) + "/" + name;
  return path.starts_with(folder.string() + "/");
}

// Whether `file` is named from a descriptor of `folder` by a name of that folder alone, or
// (where `descriptorToo`) is an open descriptor itself: "" from it, or its name under
// /proc/self/fd.
bool NamedFromFolder(const TNamedFile& file, const fs::path& folder, bool descriptorToo) {
  const std::string name = Unquoted(file);
  if (descriptorToo && (name.empty() || (name.starts_with("/proc/self/fd/") &&
                                         name.find_first_not_of("0123456789", 14) == name.npos))) {
    return true;
  }
  return !file.folder.starts_with("AT_FDCWD") && PathOfDescriptor(file.folder) == folder &&
         !name.empty() && name.find('/') == std::string::npos;
}

// Once tamrisk has walked the list's path, it never walks it again: every call that opens the
// list to write it, makes it, names it or removes a name of it (every such call on a file of the
// scratch folder) takes a descriptor of the list's folder and a name in that folder alone (or
// names an open descriptor of the file itself), so that nothing swapped into the path meanwhile
// can redirect it. A list that took a name has
// that name made durable: the folder's descriptor is synced after the last link or move. Seen
// with strace, for a new list, a replaced one and one written in place.
TEST_F(HostilePaths, TheListIsMadeAndNamedFromItsFolderAndTheNameSynced) {
  if (RunProcess("strace", {"-o", "/dev/null", "true"}, Top()).status != 0) {
    GTEST_SKIP() << "strace is missing or may not trace here";
  }
  // The leak checker of a sanitized build cannot work under a tracer.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string sanitizerOptions =
      "ASAN_OPTIONS=" + std::string(asan == nullptr ? "" : asan) + ":detect_leaks=0";
  const fs::path top = fs::canonical(Top());
  const fs::path lists = top / "lists";
  fs::create_directory(lists);
  const struct {
    const char* what;
    bool earlier;    // an earlier list stands at the name
    bool hardLinks;  // with a second link, so that it is written in place
  } rows[] = {
      {"a new list", false, false},
      {"an earlier list replaced", true, false},
      {"a hard-linked list written in place", true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(lists / "out.lst");
    fs::remove(lists / "copy.lst");
    if (row.earlier) {
      WriteFile(lists / "out.lst", kOld);
    }
    if (row.hardLinks) {
      fs::create_hard_link(lists / "out.lst", lists / "copy.lst");
    }
    const fs::path trace = Top() / "trace";
    const TProcessResult run =
        RunProcess("strace",
                   {"-f", "-y", "-s", "4096", "-o", trace.string(), "-e", "trace=%file,%desc", "-E",
                    sanitizerOptions, TAMRISK_BINARY, "data", "lists/out"},
                   Top());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(lists / "out.lst"), Expected());
    const std::vector<TTracedCall> calls = TracedCalls(ReadFile(trace));
    fs::remove(trace);
    ASSERT_FALSE(calls.empty());

    std::size_t lastNaming = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const TNaming naming = NamingOf(calls[i]);
      for (const TNamedFile& file : naming.opened) {
        EXPECT_TRUE(!Below(file, top) || NamedFromFolder(file, lists, true)) << calls[i].line;
      }
      for (const TNamedFile& file : naming.named) {
        EXPECT_TRUE(!Below(file, top) || NamedFromFolder(file, lists, false)) << calls[i].line;
      }
      if (naming.namesTheList) {
        lastNaming = i;
      }
    }
    if (row.hardLinks) {
      continue;  // written where it is: no name to make durable
    }
    ASSERT_LT(lastNaming, calls.size()) << "the list was never linked or moved to its name";
    bool synced = false;
    for (std::size_t i = lastNaming + 1; i < calls.size() && !synced; ++i) {
      synced = (calls[i].name == "fsync" || calls[i].name == "fdatasync") &&
               !calls[i].args.empty() && PathOfDescriptor(calls[i].args[0]) == lists;
    }
    EXPECT_TRUE(synced) << "no sync of the folder after the list took its name";
  }
}

}  // namespace
}  // namespace tamrisk::testing
