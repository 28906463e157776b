// End-to-end runs on POSIX systems against what the process may have: a real full disk, and the
// limits of descriptors, memory and file size. The run lists the same as without them, or ends
// with a report and keeps the earlier list.

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/end_to_end.h"
#include "support/posix/end_to_end_fixture.h"
#include "support/posix/limits.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(PosixEndToEnd, AFullDiskIsReportedAndTheEarlierListKept) {
  const fs::path small = dir / "small";
  fs::create_directories(small);
  if (geteuid() != 0 || mount("tamrisk-test", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "needs root to mount a small tmpfs";
  }
  WriteFile(small / "pak.lst", "earlier");
  for (int i = 0; i < 2000; ++i) {
    WriteFile(Data() / ("a_rather_long_resource_file_name_number_" + std::to_string(i) + ".txt"));
  }
  const TProcessResult run = RunTamrisk({"data", "small\\pak"}, dir.Path());
  const std::string after = ReadFile(small / "pak.lst");
  const auto names = Names(small);
  umount(small.c_str());
  EXPECT_EQ(run.status, 1);
  ExpectReport(run.err, "small\\pak.lst: Disk full");
  EXPECT_EQ(after, "earlier");
  EXPECT_EQ(names, std::vector<std::string>{"pak.lst"});
}

// Reading ahead is only a hint: folder mode needs at most two descriptors more than flat mode,
// however many subfolders there are, and under that limit lists the same as without it. At the
// smallest limit at which it can work, a run may fail for want of descriptors, but never lists
// less or otherwise: a link to a folder among a subfolder's files is never listed as a file.
TEST_F(PosixEndToEnd, FolderModeWorksWithTwoDescriptorsMoreThanFlatMode) {
  WriteFile(dir / "elsewhere" / "x.txt");
  for (int i = 0; i < 200; ++i) {
    const fs::path sub = Data() / ("sub" + std::to_string(i));
    WriteFile(sub / "a.txt");
    WriteFile(sub / "b.wav");
    fs::create_directory_symlink("../../elsewhere", sub / "dirlink.txt");
    fs::create_symlink("a.txt", sub / "filelink.txt");
  }
  WriteFile(Data() / "top.txt");
  rlim_t flatNeed = 3;
  while (flatNeed < 64 &&
         RunTamriskLimited({"data", "flat"}, dir.Path(), {{RLIMIT_NOFILE, flatNeed}}).status != 0) {
    ++flatNeed;
  }
  ASSERT_LT(flatNeed, 64u);
  ASSERT_EQ(RunTamrisk({"data", "whole", "1"}, dir.Path()).status, 0);
  const std::string whole = ReadFile(dir / "whole.lst");
  ASSERT_NE(whole.find("data\\sub7\\filelink.txt|FILELINK\r\n"), std::string::npos);
  ASSERT_EQ(whole.find("dirlink"), std::string::npos);
  auto limitedRun = [&](rlim_t limit) {
    WriteFile(dir / "limited.lst", "earlier");
    return RunTamriskLimited({"data", "limited", "1"}, dir.Path(), {{RLIMIT_NOFILE, limit}});
  };
  for (int run = 0; run < 20; ++run) {
    const TProcessResult limited = limitedRun(flatNeed + 2);
    ASSERT_EQ(limited.status, 0) << "flat mode needs " << flatNeed << ": " << limited.err;
    ASSERT_EQ(ReadFile(dir / "limited.lst"), whole);
  }
  // The smallest limit at which one of a few runs works.
  rlim_t folderNeed = 3;
  auto worksAt = [&](rlim_t limit) {
    for (int run = 0; run < 5; ++run) {
      if (limitedRun(limit).status == 0) {
        return true;
      }
    }
    return false;
  };
  while (folderNeed < flatNeed + 2 && !worksAt(folderNeed)) {
    ++folderNeed;
  }
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' runtime looks at an object's dynamic type through a pipe of its own: left
  // no descriptor for it, it reports a fault of its own making. Leave it two.
  folderNeed += 2;
#endif
  for (int run = 0; run < 50; ++run) {
    SCOPED_TRACE("a limit of " + std::to_string(folderNeed) + ", run " + std::to_string(run));
    const TProcessResult limited = limitedRun(folderNeed);
    if (limited.status == 0) {
      ASSERT_EQ(ReadFile(dir / "limited.lst"), whole);
    } else {
      ASSERT_EQ(limited.status, 1);
      ASSERT_TRUE(limited.err.starts_with("Exception EInOutError")) << limited.err;
      ASSERT_TRUE(limited.err.ends_with(": Too many open files.\r\n\r\n")) << limited.err;
      ASSERT_EQ(ReadFile(dir / "limited.lst"), "earlier");
    }
  }
}

// A list too large for the memory or the file size the process may have: the run ends with a
// report and exit status 1, is not killed, and leaves no file, or the earlier list as it was.
TEST_F(PosixEndToEnd, ResourceLimitsEndTheRunWithAReport) {
  // A list of 16.7 MB. Written to a new file, its lines go to the disk as they are made, and
  // only its files' names (15 MB) wait for the check of names a packer cannot tell apart;
  // written in place it must be held whole besides: more than a limit of 36 MiB of address
  // space leaves room for, whether the program is linked dynamically or statically. (At 30 MiB
  // a new file's run failed now and then: its threads' stacks take address space too.)
  constexpr int kFiles = 60000;
  for (int i = 0; i < kFiles; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%05d", i);
    WriteFile(Data() / (number + std::string(246, 'x') + ".txt"));
  }
  const TProcessResult fileSize =
      RunTamriskLimited({"data", "big"}, dir.Path(), {{RLIMIT_FSIZE, 100000}});
  EXPECT_EQ(fileSize.signal, 0);
  EXPECT_EQ(fileSize.status, 1);
  ExpectReport(fileSize.err, "big.lst: Disk full");
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"Data"});

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory cannot live under a limit of address space";
#else
  if (std::getenv("TAMRISK_VALGRIND") != nullptr) {
    GTEST_SKIP() << "valgrind cannot run under a limit of address space";
  }
  // A list of two links is written in place.
  WriteFile(dir / "big.lst", "old");
  fs::create_hard_link(dir / "big.lst", dir / "other.lst");
  const TProcessResult memory =
      RunTamriskLimited({"data", "big"}, dir.Path(), {{RLIMIT_AS, 36 << 20}});
  EXPECT_EQ(memory.status, 1);
  EXPECT_EQ(memory.err.substr(0, 32), "Exception EOutOfMemory in module");
  EXPECT_TRUE(memory.err.ends_with("\r\nOut of memory.\r\n\r\n")) << memory.err;
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"Data", "big.lst", "other.lst"}));
  EXPECT_EQ(ReadFile(dir / "big.lst"), "old");
  // A new file takes the list as it is made, under the same limit.
  fs::remove(dir / "other.lst");
  EXPECT_EQ(RunTamriskLimited({"data", "big"}, dir.Path(), {{RLIMIT_AS, 36 << 20}}).status, 0);
  fs::remove(dir / "big.lst");
  // Without the limits, the same list is written whole.
  EXPECT_EQ(RunTamrisk({"data", "big"}, dir.Path()).status, 0);
  // ":TEXT", then "data\\", the 255-byte name, "|" and 16 bytes of name on each line.
  EXPECT_EQ(fs::file_size(dir / "big.lst"), 7 + kFiles * (5u + 255 + 1 + 16 + 2) + 2);
#endif
}

}  // namespace
}  // namespace tamrisk::testing
