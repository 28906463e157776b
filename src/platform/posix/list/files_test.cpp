// The POSIX file system side: replacing list files safely on a real disk.

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <span>

#include "common/errors.h"
#include "platform/platform.h"
#include "platform/posix/list/files.h"
#include "support/posix/other_user.h"
#include "support/temp_dir.h"

namespace tamrisk::platform {
namespace {

using posix::AllowUnnamedFiles;

using testing::Names;
using testing::ReadFile;
using testing::TTempDir;
using testing::WriteFile;

// Writes `content` to `name` through the disk file system, in pieces of 64 KiB as the list
// file's buffer hands them on (to the commit, for a file written in place); returns kOk or the
// failure's code.
TIoCode Store(const std::string& name, std::string_view content) {
  auto [file, code] = DiskFiles().Create(name);
  if (Failed(code)) {
    return code;
  }
  std::vector<std::string_view> pieces;
  for (std::size_t at = 0; at < content.size(); at += 64 << 10) {
    pieces.push_back(content.substr(at, 64 << 10));
  }
  if (file->InPlace()) {
    return file->Commit(pieces).code;
  }
  for (const std::string_view piece : pieces) {
    if (const TIoCode failed = file->Write(piece); Failed(failed)) {
      return failed;
    }
  }
  return file->Commit({}).code;
}

// `size` bytes that differ from one place to the next: numbered lines.
std::string Numbered(std::size_t size) {
  std::string text;
  for (std::size_t line = 0; text.size() < size; ++line) {
    text += std::to_string(line) + "\r\n";
  }
  text.resize(size);
  return text;
}

mode_t ModeOf(const std::filesystem::path& path) {
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(DiskFiles, ReplacesAnExistingFileWholeAndKeepsItsMode) {
  TTempDir dir;
  WriteFile(dir / "pak.lst", "a much longer earlier list\r\n\r\n");
  chmod((dir / "pak.lst").c_str(), 0640);
  ASSERT_EQ(Store((dir / "pak.lst").string(), "new\r\n"), kOk);
  EXPECT_EQ(ReadFile(dir / "pak.lst"), "new\r\n");
  EXPECT_EQ(ModeOf(dir / "pak.lst"), 0640u);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"pak.lst"});
}

TEST(DiskFiles, LargeFilesAreWrittenWholeAndInOrder) {
  // Around the size written directly, and many buffers and stretches past it.
  TTempDir dir;
  for (std::size_t size :
       {(1u << 20) - 1, 1u << 20, (1u << 20) + 1, 3u << 20, (20u << 20) + 12345}) {
    const std::string content = Numbered(size);
    ASSERT_EQ(Store((dir / "big.lst").string(), content), kOk) << size;
    EXPECT_TRUE(ReadFile(dir / "big.lst") == content) << size;
  }
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"big.lst"});
}

TEST(DiskFiles, NewFilesGetTheUsualModeAndExistingNamesAreFoundIgnoringCase) {
  TTempDir dir;
  const mode_t mask = umask(022);
  ASSERT_EQ(Store((dir / "new.lst").string(), "x"), kOk);
  umask(mask);
  EXPECT_EQ(ModeOf(dir / "new.lst"), 0644u);

  WriteFile(dir / "Sub/PAK.lst", "old");
  ASSERT_EQ(Store(dir.Path().string() + "\\sub\\pak.lst", "new"), kOk);
  EXPECT_EQ(ReadFile(dir / "Sub/PAK.lst"), "new");
  EXPECT_EQ(Names(dir / "Sub"), std::vector<std::string>{"PAK.lst"});
}

TEST(DiskFiles, RefusesWhatMustNotBeReplacedAndLeavesItAsItWas) {
  TTempDir dir;
  WriteFile(dir / "ro.lst", "keep");
  chmod((dir / "ro.lst").c_str(), 0444);
  std::filesystem::create_directory(dir / "folder.lst");
  const struct {
    std::string name;
    TIoCode code;
  } cases[] = {
      {"ro.lst", kAccessDenied},  // even for root
      {"folder.lst", kAccessDenied},
      {"missing/pak.lst", kFileNotFound},
      {"ro.lst/pak.lst", kInvalidFilename},
      {std::string(300, 'n') + ".lst", kInvalidFilename},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Store((dir / c.name).string(), "new"), c.code) << c.name;
  }
  EXPECT_EQ(ReadFile(dir / "ro.lst"), "keep");
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"folder.lst", "ro.lst"}));
}

// The unfinished file starts unnamed; where the file system refuses that, it has a name of
// its own that the cleanup signals remove. Each test that cares runs both ways.
class TNamedOrNot {
 public:
  explicit TNamedOrNot(bool named) { AllowUnnamedFiles(!named); }
  ~TNamedOrNot() { AllowUnnamedFiles(true); }
};

TEST(DiskFiles, AFileDroppedBeforeItsCommitLeavesNothing) {
  for (bool named : {false, true}) {
    TNamedOrNot way(named);
    TTempDir dir;
    WriteFile(dir / "pak.lst", "earlier");
    chmod((dir / "pak.lst").c_str(), 0600);
    // A few bytes, and enough for the file to be written by a second thread.
    for (std::size_t size : {4u, 5u << 20}) {
      auto file = DiskFiles().Create((dir / "pak.lst").string()).value;
      ASSERT_NE(file, nullptr);
      const std::string half = Numbered(size);
      for (std::size_t at = 0; at < size; at += 64 << 10) {
        ASSERT_EQ(file->Write(std::string_view(half).substr(at, 64 << 10)), kOk);
      }
      // Unnamed, nothing shows beside the list while it is written; named, it is never more
      // open than the earlier list (it is made for its owner alone, then takes that list's
      // mode).
      EXPECT_EQ(Names(dir.Path()).size(), named ? 2u : 1u);
      for (const std::string& name : Names(dir.Path())) {
        if (name != "pak.lst") {
          EXPECT_EQ(ModeOf(dir / name) & 077, 0u) << name;
        }
      }
      file.reset();
      EXPECT_EQ(ReadFile(dir / "pak.lst"), "earlier");
      EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"pak.lst"});
    }
  }
}

// What stands at the name is looked at when the file is created; by its commit a list may have
// appeared there, or the one there gone.
TEST(DiskFiles, AListThatAppearsOrGoesBeforeTheCommitIsHandled) {
  const mode_t mask = umask(022);
  umask(mask);
  for (bool named : {false, true}) {
    for (bool existsAtCreate : {false, true}) {
      TNamedOrNot way(named);
      TTempDir dir;
      const std::string list = (dir / "pak.lst").string();
      if (existsAtCreate) {
        WriteFile(list, "earlier");
      }
      auto file = DiskFiles().Create(list).value;
      ASSERT_NE(file, nullptr);
      ASSERT_EQ(file->Write("new"), kOk);
      if (existsAtCreate) {
        std::filesystem::remove(list);
      } else {
        WriteFile(list, "appeared");
      }
      EXPECT_EQ(file->Commit({}).code, kOk) << named << existsAtCreate;
      EXPECT_EQ(ReadFile(list), "new") << named << existsAtCreate;
      EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"pak.lst"});
      if (existsAtCreate) {
        // Made for its owner alone while it was to replace a list, it gets a new list's mode.
        EXPECT_EQ(ModeOf(list), 0666u & ~mask) << named;
      }
    }
  }
}

// A list written in place is written only if its name still leads to it once the whole list is
// known, and still does once it is written: a name removed and made a folder meanwhile, or a
// folder of the name removed, fails the commit, and the file under its other name is left as it
// was.
TEST(DiskFiles, AListWrittenInPlaceMustStillBeAtItsName) {
  namespace fs = std::filesystem;
  const struct {
    const char* what;
    std::function<void(const fs::path& list)> meanwhile;
  } rows[] = {
      {"its name made a folder",
       [](const fs::path& list) {
         fs::remove(list);
         fs::create_directory(list);
       }},
      {"its folder removed",
       [](const fs::path& list) {
         fs::remove(list);
         fs::remove(list.parent_path());
       }},
      {"another file put at its name",
       [](const fs::path& list) {
         fs::remove(list);
         WriteFile(list, "other");
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TTempDir dir;
    const fs::path list = dir / "sub" / "pak.lst";
    WriteFile(list, "earlier");
    fs::create_hard_link(list, dir / "copy.lst");
    auto file = DiskFiles().Create(list.string()).value;
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->InPlace());
    row.meanwhile(list);
    const std::string_view whole = "new";
    const TResult<TCommitted> end = file->Commit(std::span(&whole, 1));
    EXPECT_EQ(end.code, kAccessDenied);
    EXPECT_EQ(end.value.left, TCommitted::TLeft::kEarlier);
    EXPECT_EQ(ReadFile(dir / "copy.lst"), "earlier");
  }
}

// The list is made while the folders are read, which may take long: what the earlier list has
// by the commit is what the new one takes over (a mode made narrower meanwhile stays narrow),
// and an earlier list that has become what no new file may replace (a second link, a link
// itself) fails the commit and is left as it is.
TEST(DiskFiles, WhatTheEarlierListBecomesBeforeTheCommitDecides) {
  namespace fs = std::filesystem;
  const struct {
    const char* what;
    std::function<void(const fs::path& list)> meanwhile;
    TIoCode commit;
    mode_t mode;  // of the list after the commit
  } rows[] = {
      {"its mode narrowed", [](const fs::path& list) { chmod(list.c_str(), 0600); }, kOk, 0600},
      {"its mode widened", [](const fs::path& list) { chmod(list.c_str(), 0666); }, kOk, 0666},
      {"a second link made",
       [](const fs::path& list) { fs::create_hard_link(list, list.string() + ".other"); },
       kAccessDenied, 0640},
      {"a link put in its place",
       [](const fs::path& list) {
         fs::rename(list, list.string() + ".moved");
         fs::create_symlink("pak.lst.moved", list);
       },
       kAccessDenied, 0640},
  };
  for (bool named : {false, true}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (named ? ", named" : ""));
      TNamedOrNot way(named);
      TTempDir dir;
      const fs::path list = dir / "pak.lst";
      WriteFile(list, "earlier");
      chmod(list.c_str(), 0640);
      auto file = DiskFiles().Create(list.string()).value;
      ASSERT_NE(file, nullptr);
      ASSERT_EQ(file->Write("new"), kOk);
      row.meanwhile(list);
      EXPECT_EQ(file->Commit({}).code, row.commit);
      file.reset();
      EXPECT_EQ(ReadFile(list), Failed(row.commit) ? "earlier" : "new");
      EXPECT_EQ(ModeOf(list) & 0777, row.mode);
      for (const std::string& name : Names(dir.Path())) {
        EXPECT_FALSE(name.starts_with(".tamrisk-")) << name;
      }
    }
  }
}

// In another user's folder of a shared sticky folder, that user may move or make any entry at
// any time: the list takes no file of theirs' place, a name of theirs that appears while the
// list is made fails the commit, and so does a temporary name of the list's they swap for a file
// of their own (which then holds the name: the run must not say it is the list); a name walked
// from inside their folder is judged as one walked through it.
TEST(DiskFiles, InAnotherUsersFolderOfASharedFolderTheListTakesNothingOfTheirs) {
  namespace fs = std::filesystem;
  if (!testing::Privileged()) {
    GTEST_SKIP() << "needs root to act as another user";
  }
  TTempDir dir;
  chmod(dir.Path().c_str(), 0755);
  const fs::path shared = dir / "shared";
  fs::create_directory(shared);
  chmod(shared.c_str(), 01777);
  const fs::path theirs = shared / "theirs";
  ASSERT_EQ(testing::RunAs(testing::kNobody,
                           [&] { return mkdir(theirs.c_str(), 0755) == 0 ? 0 : errno; }),
            0);
  auto plantAs = [&](const fs::path& at, const char* content) {
    return testing::RunAs(testing::kNobody, [&] {
      WriteFile(at, content);
      return 0;
    });
  };

  // A name of theirs that appears while the list is made.
  for (bool named : {false, true}) {
    TNamedOrNot way(named);
    auto file = DiskFiles().Create((theirs / "new.lst").string()).value;
    ASSERT_NE(file, nullptr) << named;
    ASSERT_EQ(file->Write("list"), kOk);
    ASSERT_EQ(plantAs(theirs / "new.lst", "planted"), 0);
    EXPECT_EQ(file->Commit({}).code, kAccessDenied) << named;
    file.reset();
    EXPECT_EQ(ReadFile(theirs / "new.lst"), "planted") << named;
    fs::remove(theirs / "new.lst");
  }

  // A temporary name of the list's swapped for a file or a link of theirs just before the
  // commit, with and without an earlier list of the user's at the name: what is theirs is never
  // moved over the list, and the earlier list stays.
  for (const bool link : {false, true}) {
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(std::string(link ? "a link" : "a file") + (earlier ? ", an earlier list" : ""));
      TNamedOrNot way(true);
      const fs::path list = theirs / "swapped.lst";
      fs::remove(list);
      if (earlier) {
        WriteFile(list, "earlier");
      }
      auto file = DiskFiles().Create(list.string()).value;
      ASSERT_NE(file, nullptr);
      ASSERT_EQ(file->Write("list"), kOk);
      for (const std::string& name : Names(theirs)) {
        if (name.starts_with(".tamrisk-")) {
          ASSERT_EQ(testing::RunAs(testing::kNobody,
                                   [&] {
                                     fs::rename(theirs / name, theirs / "stolen");
                                     if (link) {
                                       fs::create_symlink("/etc/passwd", theirs / name);
                                     } else {
                                       WriteFile(theirs / name, "planted");
                                     }
                                     return 0;
                                   }),
                    0);
        }
      }
      EXPECT_EQ(file->Commit({}).code, kAccessDenied);
      file.reset();
      if (earlier) {
        EXPECT_EQ(fs::symlink_status(list).type(), fs::file_type::regular);
        EXPECT_EQ(ReadFile(list), "earlier");
      } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(list)));
      }
      fs::remove(theirs / "stolen");
    }
  }

  // Their file at the name, reached from inside their folder.
  ASSERT_EQ(plantAs(theirs / "mine.lst", "planted"), 0);
  const fs::path saved = fs::current_path();
  ASSERT_EQ(chdir(theirs.c_str()), 0);
  const TResult<std::unique_ptr<TListOutput>> created = DiskFiles().Create("mine.lst");
  EXPECT_EQ(created.value, nullptr);
  EXPECT_EQ(created.code, kAccessDenied);
  ASSERT_EQ(chdir(saved.c_str()), 0);
  EXPECT_EQ(ReadFile(theirs / "mine.lst"), "planted");
}

// A run ended by a signal while it writes leaves only the earlier list: an unnamed file goes
// with the process whatever ends it, and a named one is removed by every signal that can be
// caught and would end the process, a fault's and a real-time one among them.
TEST(DiskFiles, ASignalThatEndsTheProcessLeavesOnlyTheEarlierList) {
  for (bool named : {false, true}) {
    TNamedOrNot way(named);
    TTempDir dir;
    WriteFile(dir / "pak.lst", "earlier");
    std::vector<int> signals = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,  SIGUSR1,
                                SIGALRM, SIGPROF, SIGXCPU, SIGRTMIN, SIGRTMAX};
    if (named) {
      // Faults, as the program's own would come: only a named file needs the handler (and a
      // sanitizer's runtime takes these signals where there is none).
      signals.insert(signals.end(), {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS});
    } else {
      signals.push_back(SIGKILL);
    }
    for (int signal : signals) {
      const pid_t child = fork();
      if (child == 0) {
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        StartProcess();
        auto file = DiskFiles().Create((dir / "pak.lst").string()).value;
        // Far enough for the second thread to be writing too.
        const std::string part = Numbered(64 << 10);
        for (int i = 0; file && i < 40 && !Failed(file->Write(part)); ++i) {
        }
        raise(signal);
        _exit(3);
      }
      int status = 0;
      waitpid(child, &status, 0);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
      EXPECT_EQ(ReadFile(dir / "pak.lst"), "earlier") << signal;
      EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"pak.lst"}) << named << " " << signal;
    }
  }
}

// A link at the list's name is followed, as opening the name would follow it: what it leads to
// takes the list (or refuses it), the link stays, and a replaced target keeps its mode.
TEST(DiskFiles, ALinkAtTheListsNameLeadsTheListToItsTarget) {
  TTempDir dir;
  std::filesystem::create_directory(dir / "folder");
  const mode_t mask = umask(022);
  for (bool named : {false, true}) {
    TNamedOrNot way(named);
    const struct {
      const char* to;
      TIoCode code;
      const char* target;  // what the target holds afterwards, or null for a device
      mode_t mode;
    } rows[] = {
        {"target", kOk, "new", 0755},
        {"nowhere", kOk, "new", 0644},   // the dangling link's file is made
        {"/dev/null", kOk, nullptr, 0},  // written in place
        {"folder", kAccessDenied, nullptr, 0},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.to) + (named ? " named" : " unnamed"));
      std::filesystem::remove(dir / "nowhere");
      WriteFile(dir / "target", "target");
      chmod((dir / "target").c_str(), 04755);
      const auto list = dir / "pak.lst";
      std::filesystem::remove(list);
      std::filesystem::create_symlink(row.to, list);
      EXPECT_EQ(Store(list.string(), "new"), row.code);
      EXPECT_TRUE(std::filesystem::is_symlink(list));
      if (row.target != nullptr) {
        EXPECT_EQ(ReadFile(dir / row.to), row.target);
        EXPECT_EQ(ModeOf(dir / row.to), row.mode);
      }
    }
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"folder", "pak.lst", "target"}));
  }
  umask(mask);
}

// A list replaced keeps its extended attributes and its access control list where the process
// may set them; one that had none gets none, even where its folder hands one down.
TEST(DiskFiles, TheReplacedListsAttributesAndAccessListAreKept) {
  // A POSIX access control list in the system's form: version 2, then (tag, permissions, id).
  const auto acl =
      [](std::initializer_list<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> entries) {
        std::string value("\x02\0\0\0", 4);
        for (const auto& [tag, perm, id] : entries) {
          value.append(reinterpret_cast<const char*>(&tag), 2);
          value.append(reinterpret_cast<const char*>(&perm), 2);
          value.append(reinterpret_cast<const char*>(&id), 4);
        }
        return value;
      };
  constexpr std::uint32_t kNoId = 0xFFFFFFFF;
  // Owner rw, user 1234 r, group r, mask r, others none.
  const std::string access = acl(
      {{0x01, 6, kNoId}, {0x02, 4, 1234}, {0x04, 4, kNoId}, {0x10, 4, kNoId}, {0x20, 0, kNoId}});
  for (bool named : {false, true}) {
    TNamedOrNot way(named);
    TTempDir dir;
    const auto list = dir / "pak.lst";
    WriteFile(list, "old");
    chmod(list.c_str(), 0640);
    if (setxattr(list.c_str(), "user.packer", "v2", 2, 0) != 0 ||
        setxattr(list.c_str(), "system.posix_acl_access", access.data(), access.size(), 0) != 0) {
      GTEST_SKIP() << "the temporary folder's file system holds no attributes or access lists";
    }
    ASSERT_EQ(Store(list.string(), "new"), kOk);
    char value[256];
    const ssize_t got = getxattr(list.c_str(), "user.packer", value, sizeof value);
    EXPECT_EQ(std::string(value, got > 0 ? static_cast<std::size_t>(got) : 0), "v2");
    const ssize_t aclSize = getxattr(list.c_str(), "system.posix_acl_access", value, sizeof value);
    EXPECT_EQ(std::string(value, aclSize > 0 ? static_cast<std::size_t>(aclSize) : 0), access);
    EXPECT_EQ(ModeOf(list), 0640u);

    // A folder that hands an access list down to new files; the list had none.
    const std::string inherited = acl(
        {{0x01, 6, kNoId}, {0x02, 6, 1234}, {0x04, 4, kNoId}, {0x10, 6, kNoId}, {0x20, 4, kNoId}});
    ASSERT_EQ(setxattr(dir.Path().c_str(), "system.posix_acl_default", inherited.data(),
                       inherited.size(), 0),
              0);
    ASSERT_EQ(removexattr(list.c_str(), "system.posix_acl_access"), 0);
    chmod(list.c_str(), 0644);
    ASSERT_EQ(Store(list.string(), "newer"), kOk);
    EXPECT_LT(getxattr(list.c_str(), "system.posix_acl_access", value, sizeof value), 0);
    EXPECT_EQ(ModeOf(list), 0644u);

    // A new list there gets what any file made there gets: the list handed down, with its mask
    // as the folder's default says, not narrowed by the umask.
    const mode_t mask = umask(022);
    WriteFile(dir / "made.txt");
    ASSERT_EQ(Store((dir / "new.lst").string(), "new"), kOk);
    umask(mask);
    const auto aclOf = [&value](const std::filesystem::path& path) {
      const ssize_t size = getxattr(path.c_str(), "system.posix_acl_access", value, sizeof value);
      return std::string(value, size > 0 ? static_cast<std::size_t>(size) : 0);
    };
    EXPECT_EQ(aclOf(dir / "new.lst"), aclOf(dir / "made.txt"));
    EXPECT_EQ(ModeOf(dir / "new.lst"), ModeOf(dir / "made.txt"));
    std::filesystem::remove(dir / "new.lst");
    std::filesystem::remove(dir / "made.txt");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"pak.lst"});
  }
}

// Without /proc (a minimal container, a chroot) an unnamed file cannot be linked: the list is
// made the named way, new or over an earlier one.
TEST(DiskFiles, WithoutProcTheListIsWrittenAllTheSame) {
  TTempDir dir;
  const pid_t child = fork();
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        umount2("/proc", MNT_DETACH) != 0) {
      _exit(2);
    }
    const auto list = (dir / "pak.lst").string();
    const bool written = Store(list, "new") == kOk && ReadFile(list) == "new" &&
                         Store(list, "newer") == kOk && ReadFile(list) == "newer" &&
                         Names(dir.Path()) == std::vector<std::string>{"pak.lst"};
    _exit(written ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) {
    GTEST_SKIP() << "needs the right to unmount /proc in a mount namespace of its own";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(dir / "pak.lst"), "newer");
}

// A folder marked append-only keeps every entry it has: no new list could take the earlier
// one's place, nor could a temporary name be removed, so the list is written in place there.
TEST(DiskFiles, AnAppendOnlyFolderHasItsListWrittenInPlace) {
  TTempDir dir;
  WriteFile(dir / "pak.lst", "earlier");
  struct stat before;
  ASSERT_EQ(stat((dir / "pak.lst").c_str(), &before), 0);
  const int folder = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  int flags = 0;
  if (ioctl(folder, FS_IOC_GETFLAGS, &flags) != 0 ||
      (flags |= FS_APPEND_FL, ioctl(folder, FS_IOC_SETFLAGS, &flags)) != 0) {
    close(folder);
    GTEST_SKIP() << "the folder cannot be made append-only here";
  }
  const TIoCode stored = Store((dir / "pak.lst").string(), "new list");
  flags &= ~FS_APPEND_FL;
  ioctl(folder, FS_IOC_SETFLAGS, &flags);
  close(folder);
  EXPECT_EQ(stored, kOk);
  EXPECT_EQ(ReadFile(dir / "pak.lst"), "new list");
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"pak.lst"});
  struct stat after;
  ASSERT_EQ(stat((dir / "pak.lst").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

// An existing list gives the new one its permission bits, never a set-id or sticky bit, and,
// where the process may, its owner and group.
TEST(DiskFiles, TheReplacedListsModeAndOwnerAreKept) {
  for (bool named : {false, true}) {
    TNamedOrNot way(named);
    TTempDir dir;
    const auto list = dir / "pak.lst";
    for (mode_t mode : {0600u, 0664u, 04755u, 01777u}) {
      WriteFile(list, "old");
      chmod(list.c_str(), mode);
      ASSERT_EQ(Store(list.string(), "new"), kOk);
      EXPECT_EQ(ModeOf(list), mode & 0777u) << std::oct << mode;
    }
    if (geteuid() == 0) {
      ASSERT_EQ(chown(list.c_str(), 1234, 2345), 0);
      ASSERT_EQ(Store(list.string(), "new"), kOk);
      struct stat info;
      ASSERT_EQ(stat(list.c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, 1234u);
      EXPECT_EQ(info.st_gid, 2345u);
    }
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"pak.lst"});
  }
}

TEST(DiskFiles, AFullDiskIsReportedAndKeepsTheEarlierList) {
  // The disk fills within the part written directly, and past it, where a second thread
  // writes and the failure shows at a later write or at the commit.
  const struct {
    const char* disk;
    std::size_t size;
  } cases[] = {{"size=64k", 1 << 20}, {"size=2m", 6 << 20}};
  for (const auto& c : cases) {
    TTempDir dir;
    const auto mountPoint = dir / "small";
    std::filesystem::create_directory(mountPoint);
    if (geteuid() != 0 || mount("tamrisk-test", mountPoint.c_str(), "tmpfs", 0, c.disk) != 0) {
      GTEST_SKIP() << "needs root to mount a small tmpfs";
    }
    WriteFile(mountPoint / "pak.lst", "earlier");
    const TIoCode code = Store((mountPoint / "pak.lst").string(), Numbered(c.size));
    const std::string after = ReadFile(mountPoint / "pak.lst");
    const auto names = Names(mountPoint);
    umount(mountPoint.c_str());
    EXPECT_EQ(code, kDiskFull) << c.disk;
    EXPECT_EQ(after, "earlier") << c.disk;
    EXPECT_EQ(names, std::vector<std::string>{"pak.lst"}) << c.disk;
  }
}

}  // namespace
}  // namespace tamrisk::platform
