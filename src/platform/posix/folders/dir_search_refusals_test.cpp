// The POSIX directory search on real folders the system refuses in part: descriptors that run
// out fail the scan rather than leave a folder empty, a folder that cannot be opened is unlisted
// and the plan goes on, and a link whose target cannot be looked at comes as a file, with why.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "common/errors.h"
#include "platform/platform.h"
#include "platform/posix/folders/dir_search_scans.h"
#include "support/temp_folder.h"

namespace tamrisk::platform {
namespace {

using testing::TTempFolder;
using testing::WriteFile;

TEST(DiskSearch, RunningOutOfFileDescriptorsIsAFailureNotAnEmptyFolder) {
  TTempFolder dir;
  WriteFile(dir / "a.txt");
  const std::string folder = dir.Path().string() + "\\";
  // A first scan of the same plan before the descriptors run out: a sanitizer's runtime may
  // need one of its own for its first look at the search and at the reader's thread.
  const std::string_view none[] = {"*.none"};
  const std::string_view all[] = {"*.*"};
  TResult<std::size_t> end{9, kDiskFull};
  ScanPlan({folder, folder}, none, &end);
  ASSERT_EQ(end.code, kOk);
  std::vector<int> held;
  for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) {
    held.push_back(fd);
  }
  const TRecorder got = ScanPlan({folder, folder}, all, &end);
  for (int fd : held) {
    close(fd);
  }
  EXPECT_EQ(end.code, kTooManyOpenFiles);
  EXPECT_EQ(end.value, 0u);
  EXPECT_TRUE(got.entries[0][0].empty());
  EXPECT_TRUE(got.unlisted[0].empty());
  EXPECT_EQ(Scan(folder, "*.txt"), std::vector<std::string>{"F:a.txt"});
}

TEST(DiskSearch, AFolderThatCannotBeOpenedIsUnlistedAndThePlanGoesOn) {
  TTempFolder dir;
  WriteFile(dir / "file.txt");
  const std::string top = dir.Path().string() + "\\";
  const std::string_view all[] = {"*.*"};
  TResult<std::size_t> end{9, kDiskFull};
  const TRecorder got = ScanPlan({top + "missing\\", top + "file.txt\\", top}, all, &end);
  EXPECT_EQ(end.code, kOk);
  EXPECT_EQ(got.unlisted[0], "No such file or directory");
  EXPECT_EQ(got.unlisted[1], "Not a directory");
  EXPECT_TRUE(got.entries[0][0].empty());
  EXPECT_TRUE(got.entries[1][0].empty());
  EXPECT_EQ(got.entries[2][0].size(), 3u);
}

// A link whose target cannot be looked at (behind a folder of mode 000, or in a loop) comes as
// a file, after one Unseen that says why, on the scan's thread, whether its folder was read
// ahead or not. A dangling link, or one through a file, leads to no folder: it comes as a file
// without a word.
TEST(DiskSearch, ALinkWhoseTargetCannotBeLookedAtComesAsAFileWithWhy) {
  namespace fs = std::filesystem;
  TTempFolder dir;
  WriteFile(dir / "locked" / "maps" / "a.txt");
  WriteFile(dir / "open" / "b.txt");
  const fs::path scanned = dir / "scanned";
  WriteFile(scanned / "file.txt");
  fs::create_directory_symlink("../locked/maps", scanned / "refused");
  fs::create_directory_symlink("../open", scanned / "folder");
  fs::create_symlink("loop", scanned / "loop");
  fs::create_symlink("nowhere", scanned / "dangling");
  fs::create_symlink("file.txt/x", scanned / "throughfile");
  for (const fs::path& folder : {dir.Path(), scanned, dir / "open"}) {
    chmod(folder.c_str(), 0755);
  }
  chmod((dir / "locked").c_str(), 0);
  const std::string top = dir.Path().string() + "\\";
  const std::string_view masks[] = {"*.*", "*e*"};  // "refused" matches both
  const std::vector<std::string> all = {"D:.",        "D:..",   "D:folder",  "F:dangling",
                                        "F:file.txt", "F:loop", "F:refused", "F:throughfile"};
  const std::vector<std::string> withE = {"D:folder", "F:file.txt", "F:refused", "F:throughfile"};
  const std::vector<std::string> unseen = {"loop: Too many levels of symbolic links",
                                           "refused: Permission denied"};
  // Alone, read by the calling thread, and after another folder, read ahead.
  for (const std::vector<std::string>& plan :
       {std::vector<std::string>{top + "scanned\\"},
        std::vector<std::string>{top + "open\\", top + "scanned\\"}}) {
    SCOPED_TRACE(plan.size());
    TResult<std::size_t> end{9, kDiskFull};
    TRecorder got = [&] {
      const TAsNobody nobody;
      return ScanPlan(plan, masks, &end);
    }();
    EXPECT_EQ(end.code, kOk);
    for (auto* sorted : {&got.entries.back()[0], &got.entries.back()[1], &got.unseen.back()}) {
      std::sort(sorted->begin(), sorted->end());
    }
    EXPECT_EQ(got.entries.back()[0], all);
    EXPECT_EQ(got.entries.back()[1], withE);
    EXPECT_EQ(got.unseen.back(), unseen);
    EXPECT_TRUE(got.unseen.front().empty() || plan.size() == 1);
  }
  chmod((dir / "locked").c_str(), 0755);
}

}  // namespace
}  // namespace tamrisk::platform
