// End-to-end runs in which the preloaded library (tests/support/posix/fail_shim.c) fails one
// system call of tamrisk: a failure of the system fails the run with its reason and keeps the
// earlier list, and never passes for a smaller list. Here: the calls that make the list safe and
// put it in place (a sync, a rename, a link), a named unfinished file where unnamed ones are
// refused, and a read of a folder that fails midway.

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/end_to_end.h"
#include "support/posix/end_to_end_fixture.h"
#include "support/posix/failing_run.h"
#include "support/posix/one_reader.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

// The list's folder is synced once the list has its name: a failed sync fails the run, and the
// report says that the new list is in place all the same.
TEST_F(PosixEndToEnd, AFailedSyncOfTheFolderSaysTheNewListIsInPlace) {
  if (!kShimLoads) {
    GTEST_SKIP() << "a statically linked tamrisk loads no library";
  }
  WriteFile(Data() / "a.txt");
  WriteFile(dir / "pak.lst", "earlier");
  const fs::path count = dir / "count";
  ASSERT_EQ(RunWithFailingCall({"data", "pak"}, dir.Path(), "fsync:99", count).status, 0);
  const std::string expected = ReadFile(dir / "pak.lst");
  ASSERT_EQ(ReadFile(count), "2\n");  // the file's, then the folder's
  fs::remove(count);
  WriteFile(dir / "pak.lst", "earlier");
  const TProcessResult run = RunWithFailingCall({"data", "pak"}, dir.Path(), "fsync:2");
  EXPECT_EQ(run.status, 1);
  ExpectReport(run.err,
               "pak.lst (the new list is in place, but its folder could not be synced): I/O "
               "error 5",
               true);
  EXPECT_EQ(ReadFile(dir / "pak.lst"), expected);
}

// Where the file system refuses unnamed files, the unfinished list has a name of its own beside
// the list while the folders are read: a list that goes into a folder it lists never lists that
// name, and comes out as it does with an unnamed file.
TEST_F(PosixEndToEnd, TheListsOwnUnfinishedFileIsNeverListed) {
  if (!kShimLoads) {
    GTEST_SKIP() << "a statically linked tamrisk loads no library";
  }
  WriteFile(Data() / "b/y.wav");
  WriteFile(Data() / "b/z.txt");
  const std::vector<std::string> args = {"data", "data/b/out", "1"};
  ASSERT_EQ(RunTamrisk(args, dir.Path()).status, 0);
  ASSERT_EQ(RunTamrisk(args, dir.Path()).status, 0);  // now listing its earlier list too
  const std::string unnamed = ReadFile(Data() / "b/out.lst");
  const TProcessResult named = RunWithShim(args, dir.Path(), {{"TAMRISK_NO_TMPFILE", "1"}});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(ReadFile(Data() / "b/out.lst"), unnamed);
}

// A read of a folder that fails midway, on the program's thread or on the one that reads
// ahead, and a list that cannot be made safe on disk or put in place: the run fails with the
// system's reason, and the earlier list stays as it was with nothing beside it.
TEST_F(PosixEndToEnd, AFailedReadOrCommitFailsTheRunAndKeepsTheEarlierList) {
#ifdef TAMRISK_STATIC
  GTEST_SKIP() << "a statically linked tamrisk loads no preloaded library";
#endif
  for (int i = 0; i < 3000; ++i) {
    WriteFile(Data() / ("file" + std::to_string(i) + ".txt"));
  }
  WriteFile(Data() / "sub/a.txt");
  WriteFile(Data() / "sub/b.wav");
  // A second subfolder, so that the first is read ahead rather than by its search.
  WriteFile(Data() / "sub2/c.tga");
  std::string firstSub;  // the subfolder the system lists first, the first read ahead
  for (const auto& entry : fs::directory_iterator(Data())) {
    if (entry.is_directory() && firstSub.empty()) {
      firstSub = entry.path().filename().string();
    }
  }
  // The reads of the folder alone, its last one the empty read at its end: the read after them
  // is the first subfolder's.
  const int folderReads = CallsMade({"data", "pak"}, dir.Path(), "getdents64");
  ASSERT_GE(folderReads, 3);
  const struct {
    std::vector<std::string> args;
    std::string call;
    int n;
    std::string subject;
  } cases[] = {
      {{"data", "pak"}, "getdents64", 2, "data\\"},       // a folder its search reads, midway
      {{"data", "pak", "1"}, "getdents64", 2, "data\\"},  // the search's own read
      {{"data", "pak", "1"}, "getdents64", folderReads + 1, "data\\" + firstSub + "\\"},  // ahead
      {{"data", "pak"}, "fsync", 1, "pak.lst"},
      {{"data", "pak"}, "rename", 1, "pak.lst"},
      {{"data", "pak"}, "linkat", 1, "pak.lst"},
  };
  const TOneReader oneReader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call + " " + std::to_string(c.n) + " " + c.args.back());
    WriteFile(dir / "pak.lst", "earlier");
    const TProcessResult run =
        RunWithFailingCall(c.args, dir.Path(), c.call + ":" + std::to_string(c.n));
    EXPECT_EQ(run.status, 1);
    ExpectReport(run.err, c.subject + ": I/O error 5: Input/output error");
    EXPECT_EQ(ReadFile(dir / "pak.lst"), "earlier");
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"Data", "pak.lst"}));
  }
  // Without a list to replace, a failed link leaves none.
  fs::remove(dir / "pak.lst");
  const TProcessResult run = RunWithFailingCall({"data", "pak"}, dir.Path(), "linkat:1");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"Data"});
}

// A list past 2 MiB has the disk start on each 2 MiB as it is written: a write of the list that
// failed there (an I/O error, a full disk) fails the run as a failed write would, where any
// other failure of the start (memory it could not have, a file system without the call) leaves
// the disk's work to the commit's sync.
TEST_F(PosixEndToEnd, AFailedWriteFoundAtTheStartOfTheDisksWorkFailsTheRun) {
#ifdef TAMRISK_STATIC
  GTEST_SKIP() << "a statically linked tamrisk loads no preloaded library";
#endif
  const std::string tail(240, 'x');
  for (int i = 0; i < 9000; ++i) {
    WriteFile(Data() / ("big/" + std::to_string(i) + tail + ".txt"));
  }
  const std::string whole = UnhinderedList("data\\big", dir.Path());
  ASSERT_GT(whole.size(), std::size_t{2} << 20);
  const struct {
    const char* fail;
    bool fails;
  } rows[] = {
      {"sync_file_range:1:EIO", true},     {"sync_file_range:1:ENOSPC", true},
      {"sync_file_range:1:EINVAL", false}, {"sync_file_range:1:ENOSYS", false},
      {"sync_file_range:1:ENOMEM", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fail);
    WriteFile(dir / "pak.lst", "earlier");
    const TProcessResult run = RunWithFailingCall({"data\\big", "pak"}, dir.Path(), row.fail);
    EXPECT_EQ(run.status, row.fails ? 1 : 0) << run.err;
    EXPECT_EQ(ReadFile(dir / "pak.lst"), row.fails ? "earlier" : whole);
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"Data", "pak.lst"}));
  }
}

}  // namespace
}  // namespace tamrisk::testing
