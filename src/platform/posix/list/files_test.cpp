// The POSIX file system side: replacing list files safely on a real disk, whole and in order,
// with the unfinished file unnamed or named, and what a dropped file, a signal, a missing /proc,
// an append-only folder or a full disk leave.

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>

#include "common/errors.h"
#include "platform/platform.h"
#include "platform/posix/list/files.h"
#include "platform/posix/list/files_test_support.h"
#include "support/temp_folder.h"

namespace tamrisk::platform {
namespace {

using testing::Names;
using testing::ReadFile;
using testing::TTempFolder;
using testing::WriteFile;

// `size` bytes that differ from one place to the next: numbered lines.
std::string Numbered(std::size_t size) {
  std::string text;
  for (std::size_t line = 0; text.size() < size; ++line) {
    text += std::to_string(line) + "\r\n";
  }
  text.resize(size);
  return text;
}

TEST(DiskFiles, ReplacesAnExistingFileWholeAndKeepsItsMode) {
  TTempFolder dir;
  WriteFile(dir / "pak.lst", "a much longer earlier list\r\n\r\n");
  chmod((dir / "pak.lst").c_str(), 0640);
  ASSERT_EQ(Store((dir / "pak.lst").string(), "new\r\n"), kOk);
  EXPECT_EQ(ReadFile(dir / "pak.lst"), "new\r\n");
  EXPECT_EQ(ModeOf(dir / "pak.lst"), 0640u);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"pak.lst"});
}

TEST(DiskFiles, LargeFilesAreWrittenWholeAndInOrder) {
  // Around the size written directly, and many buffers and stretches past it.
  TTempFolder dir;
  for (std::size_t size :
       {(1u << 20) - 1, 1u << 20, (1u << 20) + 1, 3u << 20, (20u << 20) + 12345}) {
    const std::string content = Numbered(size);
    ASSERT_EQ(Store((dir / "big.lst").string(), content), kOk) << size;
    EXPECT_TRUE(ReadFile(dir / "big.lst") == content) << size;
  }
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"big.lst"});
}

TEST(DiskFiles, NewFilesGetTheUsualModeAndExistingNamesAreFoundIgnoringCase) {
  TTempFolder dir;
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
  TTempFolder dir;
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

TEST(DiskFiles, AFileDroppedBeforeItsCommitLeavesNothing) {
  for (bool named : {false, true}) {
    TNamedOrNot way(named);
    TTempFolder dir;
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

// A run ended by a signal while it writes leaves only the earlier list: an unnamed file goes
// with the process whatever ends it, and a named one is removed by every signal that can be
// caught and would end the process, a fault's and a real-time one among them.
TEST(DiskFiles, ASignalThatEndsTheProcessLeavesOnlyTheEarlierList) {
  for (bool named : {false, true}) {
    TNamedOrNot way(named);
    TTempFolder dir;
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

// Without /proc (a minimal container, a chroot) an unnamed file cannot be linked: the list is
// made the named way, new or over an earlier one.
TEST(DiskFiles, WithoutProcTheListIsWrittenAllTheSame) {
  TTempFolder dir;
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
  TTempFolder dir;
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

TEST(DiskFiles, AFullDiskIsReportedAndKeepsTheEarlierList) {
  // The disk fills within the part written directly, and past it, where a second thread
  // writes and the failure shows at a later write or at the commit.
  const struct {
    const char* disk;
    std::size_t size;
  } cases[] = {{"size=64k", 1 << 20}, {"size=2m", 6 << 20}};
  for (const auto& c : cases) {
    TTempFolder dir;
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
