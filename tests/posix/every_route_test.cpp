// End-to-end runs that try on a list written in place what the new-file route already keeps:
// memory running out, another run writing the same list, and an attribute that cannot be
// carried over leave the earlier list or the whole new one, and the exit status says which.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/end_to_end.h"
#include "support/posix/failing_run.h"
#include "support/posix/limits.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

// A folder `res` of `count` files whose names are 200 bytes long, and the list `pak.lst` beside
// it with a second name, `copy.lst`: a list written in place.
class EveryRoute : public ::testing::Test {
 protected:
  void MakeTree(const fs::path& folder, int count) {
    for (int i = 0; i < count; ++i) {
      WriteFile(folder / (std::to_string(i) + std::string(200, 'x') + ".txt"));
    }
  }
  void MakeInPlaceList() {
    WriteFile(dir_ / "pak.lst", kOld);
    fs::create_hard_link(dir_ / "pak.lst", dir_ / "copy.lst");
  }
  const fs::path& Dir() const { return dir_.Path(); }

 private:
  TTempFolder dir_;
};

// A list of more than 1 MiB, written in place: wherever memory runs out for a block (the lines
// held, a buffer a second thread would write from), the run fails before the list is emptied,
// and both names keep the earlier list; or it succeeds with the whole list.
TEST_F(EveryRoute, MemoryRunningOutNeverEmptiesAListWrittenInPlace) {
  if (!kShimLoads) {
    GTEST_SKIP() << "a statically linked tamrisk loads no preloaded library";
  }
  MakeTree(Dir() / "res", 5000);
  const std::string whole = UnhinderedList("res", Dir());
  ASSERT_GT(whole.size(), std::size_t{1} << 20);
  MakeInPlaceList();
  const int blocks = CallsMade({"res", "pak"}, Dir(), "large-block");
  ASSERT_GT(blocks, 0);
  for (int n = 1; n <= blocks + 1; ++n) {
    SCOPED_TRACE(n);
    WriteFile(Dir() / "pak.lst", kOld);
    const TProcessResult run =
        RunWithFailingCall({"res", "pak"}, Dir(), "large-block:" + std::to_string(n) + ":ENOMEM");
    if (run.status == 0) {
      EXPECT_EQ(ReadFile(Dir() / "copy.lst"), whole);
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(run.err.ends_with("Out of memory.\r\n\r\n")) << run.err;
      EXPECT_EQ(ReadFile(Dir() / "copy.lst"), kOld);
    }
  }
}

// A run that writes a list in place waits while another holds the list's lock, and leaves it
// as it was meanwhile; two runs on one list at once leave one of the two lists whole.
TEST_F(EveryRoute, TwoRunsWritingOneListInPlaceLeaveOneWholeList) {
  MakeTree(Dir() / "res", 300);
  MakeTree(Dir() / "other", 30);
  const std::string lists[] = {UnhinderedList("res", Dir()), UnhinderedList("other", Dir())};
  MakeInPlaceList();

  const int held = open((Dir() / "pak.lst").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  TProcessResult waiting;
  std::thread run([&] { waiting = RunTamrisk({"res", "pak"}, Dir()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(ReadFile(Dir() / "copy.lst"), kOld);
  close(held);
  run.join();
  EXPECT_EQ(waiting.status, 0) << waiting.err;
  EXPECT_EQ(ReadFile(Dir() / "copy.lst"), lists[0]);

  for (int round = 0; round < 10; ++round) {
    TProcessResult runs[2];
    std::thread first([&] { runs[0] = RunTamrisk({"res", "pak"}, Dir()); });
    runs[1] = RunTamrisk({"other", "pak"}, Dir());
    first.join();
    EXPECT_EQ(runs[0].status, 0) << runs[0].err;
    EXPECT_EQ(runs[1].status, 0) << runs[1].err;
    const std::string list = ReadFile(Dir() / "copy.lst");
    EXPECT_TRUE(list == lists[0] || list == lists[1]) << "round " << round << ":\n" << list;
  }
}

// An extended attribute of the earlier list that the system refuses to set, as it may refuse a
// privileged one, is left behind with a warning; one it fails to set for another reason (an
// I/O error, a full disk) fails the run, and the earlier list stays as it was.
TEST_F(EveryRoute, AnAttributeIsCarriedOverOrLeftWithAWarningOrTheRunFails) {
  if (!kShimLoads) {
    GTEST_SKIP() << "a statically linked tamrisk loads no preloaded library";
  }
  MakeTree(Dir() / "res", 3);
  const std::string whole = UnhinderedList("res", Dir());
  const struct {
    const char* errorName;
    int status;
    const char* said;  // the end of what the standard error says
  } rows[] = {
      {"EPERM", 0,
       "tamrisk: the new list \"pak.lst\" goes without the attribute \"user.packer\" of the "
       "earlier one: Operation not permitted\r\n"},
      {"EIO", 1, "pak.lst: I/O error 5: Input/output error.\r\n\r\n"},
      {"ENOSPC", 1, "pak.lst: Disk full.\r\n\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.errorName);
    WriteFile(Dir() / "pak.lst", kOld);
    if (setxattr((Dir() / "pak.lst").c_str(), "user.packer", "v2", 2, 0) != 0) {
      GTEST_SKIP() << "the temporary folder's file system holds no extended attributes";
    }
    const TProcessResult run =
        RunWithFailingCall({"res", "pak"}, Dir(), std::string("fsetxattr:1:") + row.errorName);
    EXPECT_EQ(run.status, row.status);
    EXPECT_TRUE(run.err.ends_with(row.said)) << run.err;
    char value[16];
    const ssize_t got = getxattr((Dir() / "pak.lst").c_str(), "user.packer", value, sizeof value);
    if (row.status == 0) {
      EXPECT_EQ(ReadFile(Dir() / "pak.lst"), whole);
      EXPECT_LT(got, 0);
    } else {
      EXPECT_EQ(ReadFile(Dir() / "pak.lst"), kOld);
      EXPECT_EQ(got, 2);
    }
    EXPECT_EQ(TemporaryNames(Dir()), std::vector<std::string>{});
  }
}

// Reading what the earlier list has can fail for a reason of the system (an I/O error): the run
// fails with it and keeps the earlier list, rather than writing the list in place, the way that
// could lose it, or passing the failure off as a refusal.
TEST_F(EveryRoute, AFailedReadOfTheEarlierListsAttributesFailsTheRun) {
  if (!kShimLoads) {
    GTEST_SKIP() << "a statically linked tamrisk loads no preloaded library";
  }
  MakeTree(Dir() / "res", 3);
  const std::string whole = UnhinderedList("res", Dir());
  const auto earlierList = [&] {
    WriteFile(Dir() / "pak.lst", kOld);
    return setxattr((Dir() / "pak.lst").c_str(), "user.packer", "v2", 2, 0) == 0;
  };
  if (!earlierList()) {
    GTEST_SKIP() << "the temporary folder's file system holds no extended attributes";
  }
  const int calls = CallsMade({"res", "pak"}, Dir(), "fgetxattr");
  ASSERT_GT(calls, 0);
  ASSERT_TRUE(earlierList());
  struct stat before;
  ASSERT_EQ(stat((Dir() / "pak.lst").c_str(), &before), 0);
  for (int n = 1; n <= calls + 1; ++n) {
    SCOPED_TRACE(n);
    const TProcessResult run =
        RunWithFailingCall({"res", "pak"}, Dir(), "fgetxattr:" + std::to_string(n) + ":EIO");
    if (n > calls) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(ReadFile(Dir() / "pak.lst"), whole);
      break;
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.ends_with("pak.lst: I/O error 5: Input/output error.\r\n\r\n")) << run.err;
    EXPECT_EQ(ReadFile(Dir() / "pak.lst"), kOld);
    struct stat after;
    ASSERT_EQ(stat((Dir() / "pak.lst").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
}

// A list written in place is emptied only if it has room: a list too large for the file-size
// limit fails the run before that, and the earlier list stays under both names.
TEST_F(EveryRoute, AListWrittenInPlaceIsEmptiedOnlyIfItFits) {
  MakeTree(Dir() / "res", 1000);
  MakeInPlaceList();
  const TProcessResult run = RunTamriskLimited({"res", "pak"}, Dir(), {{RLIMIT_FSIZE, 100000}});
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.ends_with("pak.lst: Disk full.\r\n\r\n")) << run.err;
  EXPECT_EQ(ReadFile(Dir() / "copy.lst"), kOld);
}

// A failure for want of memory in the system's own calls, once the new list has its name or the
// list written in place has been emptied, says what stands at the name, as any other does.
TEST_F(EveryRoute, AnOutOfMemoryReportSaysWhatStandsAtTheName) {
  if (!kShimLoads) {
    GTEST_SKIP() << "a statically linked tamrisk loads no preloaded library";
  }
  MakeTree(Dir() / "res", 3);
  const std::string whole = UnhinderedList("res", Dir());
  const struct {
    const char* what;
    bool inPlace;
    const char* fail;
    const char* said;
  } rows[] = {
      {"the folder's sync, once the new list has its name", false, "fsync:2:ENOMEM",
       "pak.lst (the new list is in place, but its folder could not be synced): Out of "
       "memory.\r\n\r\n"},
      {"the sync of a list written in place", true, "fsync:1:ENOMEM",
       "pak.lst (written in place: the earlier list is lost): Out of memory.\r\n\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove(Dir() / "copy.lst");
    WriteFile(Dir() / "pak.lst", kOld);
    if (row.inPlace) {
      fs::create_hard_link(Dir() / "pak.lst", Dir() / "copy.lst");
    }
    const TProcessResult run = RunWithFailingCall({"res", "pak"}, Dir(), row.fail);
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.err.starts_with("Exception EOutOfMemory")) << run.err;
    EXPECT_TRUE(run.err.ends_with(row.said)) << run.err;
    EXPECT_EQ(ReadFile(Dir() / "pak.lst"), whole);
  }
}

// In a shared sticky folder, where others may move entries, the list is checked to hold the
// name once it has taken it. Whichever look at an entry fails, the report says what stands at
// the name: the earlier list where it says nothing more, else the new list.
TEST_F(EveryRoute, TheReportSaysWhatStandsAtTheNameWhateverLookFails) {
  if (!kShimLoads) {
    GTEST_SKIP() << "a statically linked tamrisk loads no preloaded library";
  }
  const fs::path shared = Dir() / "shared";
  fs::create_directory(shared);
  chmod(shared.c_str(), 01777);
  MakeTree(shared / "res", 3);
  const std::string whole = UnhinderedList("res", shared);
  const int calls = CallsMade({"res", "pak"}, shared, "fstatat");
  for (int n = 1; n <= calls + 1; ++n) {
    SCOPED_TRACE(n);
    WriteFile(shared / "pak.lst", kOld);
    const TProcessResult run =
        RunWithFailingCall({"res", "pak"}, shared, "fstatat:" + std::to_string(n) + ":EIO");
    const bool named = run.err.find("the new list is in place") != std::string::npos ||
                       run.err.find("the new list took the name") != std::string::npos;
    EXPECT_EQ(ReadFile(shared / "pak.lst"), run.status == 0 || named ? whole : kOld) << run.err;
  }
}

}  // namespace
}  // namespace tamrisk::testing
