// The POSIX file system side: replacing list files safely on a real disk.

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>

#include "common/errors.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace tamrisk::platform {
namespace {

using testing::ReadFile;
using testing::TTempDir;
using testing::WriteFile;

// The names in `dir`, to show that nothing was left behind.
std::vector<std::string> Names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator gives entries in no fixed order, so the names are sorted before they are
  // compared with literal lists.
  std::sort(names.begin(), names.end());
  return names;
}

// Writes `content` to `name` through the disk file system; returns 0 or the failure's code.
int Store(const std::string& name, std::string_view content) {
  int code = 0;
  auto file = DiskFiles().Create(name, code);
  if (!file) {
    return code;
  }
  // A failed write returns without a Commit, so the unfinished file is dropped here and the
  // earlier list has to survive.
  if (int failed = file->Write(content); failed != 0) {
    return failed;
  }
  return file->Commit();
}

mode_t ModeOf(const std::filesystem::path& path) {
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0);
  // Keeps the permission, set-id and sticky bits and drops the file type: a regular file's 0100640
  // becomes 0640.
  return info.st_mode & 07777;
}

TEST(DiskFiles, ReplacesAnExistingFileWholeAndKeepsItsMode) {
  TTempDir dir;
  // Longer than the new content, so that an overwrite that did not cut the file would leave a
  // visible tail.
  WriteFile(dir / "pak.lst", "a much longer earlier list\r\n\r\n");
  // 0640 is neither the 0600 a replacement is created with nor the 0644 a new file gets under the
  // common umask 022, so it can only come from the earlier list.
  chmod((dir / "pak.lst").c_str(), 0640);
  ASSERT_EQ(Store((dir / "pak.lst").string(), "new\r\n"), 0);
  EXPECT_EQ(ReadFile(dir / "pak.lst"), "new\r\n");
  EXPECT_EQ(ModeOf(dir / "pak.lst"), 0640u);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"pak.lst"});
}

TEST(DiskFiles, NewFilesGetTheUsualModeAndExistingNamesAreFoundIgnoringCase) {
  TTempDir dir;
  // The umask belongs to the whole process, so the test sets its own and puts the earlier one
  // back: 0666 less 022 gives 0644.
  const mode_t mask = umask(022);
  ASSERT_EQ(Store((dir / "new.lst").string(), "x"), 0);
  umask(mask);
  EXPECT_EQ(ModeOf(dir / "new.lst"), 0644u);

  WriteFile(dir / "Sub/PAK.lst", "old");
  // Backslashes and lower case must lead to Sub/PAK.lst; a second file named pak.lst would show in
  // the names below.
  ASSERT_EQ(Store(dir.Path().string() + "\\sub\\pak.lst", "new"), 0);
  EXPECT_EQ(ReadFile(dir / "Sub/PAK.lst"), "new");
  EXPECT_EQ(Names(dir / "Sub"), std::vector<std::string>{"PAK.lst"});
}

TEST(DiskFiles, RefusesWhatMustNotBeReplacedAndLeavesItAsItWas) {
  TTempDir dir;
  WriteFile(dir / "ro.lst", "keep");
  chmod((dir / "ro.lst").c_str(), 0444);
  std::filesystem::create_directory(dir / "folder.lst");
  // The fourth path runs through a regular file. The last name has 300 + 4 = 304 bytes, over the
  // 255 that common Linux file systems allow.
  const struct {
    std::string name;
    int code;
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
  TTempDir dir;
  WriteFile(dir / "pak.lst", "earlier");
  {
    // The file lives only in this block, so its destructor, with no Commit before it, has done its
    // work by the checks below.
    int code = 0;
    auto file = DiskFiles().Create((dir / "pak.lst").string(), code);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->Write("half"), 0);
    EXPECT_EQ(Names(dir.Path()).size(), 2u);  // the unfinished file beside the list
  }
  EXPECT_EQ(ReadFile(dir / "pak.lst"), "earlier");
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"pak.lst"});
}

TEST(DiskFiles, AnInterruptRemovesTheUnfinishedFile) {
  TTempDir dir;
  WriteFile(dir / "pak.lst", "earlier");
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // The signal has to end a process, so each one is raised in a child.
    const pid_t child = fork();
    if (child == 0) {
      StartProcess();
      int code = 0;
      auto file = DiskFiles().Create((dir / "pak.lst").string(), code);
      if (file && file->Write("half") == 0) {
        raise(signal);
      }
      // Reached only if the file could not be written or the signal did not kill the child. The
      // parent then sees a normal exit and the check fails.
      _exit(3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal;
  }
  EXPECT_EQ(ReadFile(dir / "pak.lst"), "earlier");
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"pak.lst"});
}

TEST(DiskFiles, AFullDiskIsReportedAndKeepsTheEarlierList) {
  TTempDir dir;
  const auto mountPoint = dir / "small";
  std::filesystem::create_directory(mountPoint);
  if (geteuid() != 0 || mount("tamrisk-test", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "needs root to mount a small tmpfs";
  }
  WriteFile(mountPoint / "pak.lst", "earlier");
  // 1 MiB, sixteen times the 64 KiB mount, so it cannot fit; Store returns the error whether the
  // write or the commit meets it.
  const std::string big(1 << 20, 'x');
  const int code = Store((mountPoint / "pak.lst").string(), big);
  // The content and names are read before the unmount, which takes the small disk's files out of
  // sight.
  const std::string after = ReadFile(mountPoint / "pak.lst");
  const auto names = Names(mountPoint);
  umount(mountPoint.c_str());
  EXPECT_EQ(code, kDiskFull);
  EXPECT_EQ(after, "earlier");
  EXPECT_EQ(names, std::vector<std::string>{"pak.lst"});
}

}  // namespace
}  // namespace tamrisk::platform
