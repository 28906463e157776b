// End-to-end runs on how the list is written at its name: into a pipe, in place where no new file
// can go, and with a write, sync or close that fails, which fails the run with a report and never
// passes for success.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/end_to_end.h"
#include "support/posix/failing_run.h"
#include "support/posix/limits.h"
#include "support/posix/other_user.h"
#include "support/posix/where_the_list_lands_fixture.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

// A script reading the list as it is written gets it from the pipe, which stays a pipe.
TEST_F(WhereTheListLands, APipeAtTheNameReceivesTheList) {
  const fs::path pipe = Build() / "pak.lst";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  std::string received;
  std::thread reader([&] {
    const int fd = open(pipe.c_str(), O_RDONLY);
    char buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
  });
  const TProcessResult run = RunTamrisk({"res", "pak"}, Build());
  reader.join();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(received, Expected());
  EXPECT_EQ(fs::symlink_status(pipe).type(), fs::file_type::fifo);
  ExpectNoDebris();
}

// Where a new file cannot be made or cannot be the old one's owner's, the list the user may
// write is written where it is; its owner, mode and links stay.
TEST_F(WhereTheListLands, AWritableListWhereNoNewFileCanGoIsWrittenInPlace) {
  if (!Privileged()) {
    // As the user it is: a folder of its own that it may not write.
    WriteFile(Build() / "pak.lst", kOld);
    chmod(Build().c_str(), 0555);
    const TProcessResult run = RunTamrisk({"res", "pak"}, Build());
    chmod(Build().c_str(), 0755);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(Build() / "pak.lst"), Expected());
    ExpectNoDebris();
    GTEST_SKIP() << "the rows of other users' files need root";
  }
  OpenToAll();
  const struct {
    const char* what;
    mode_t folderMode;
    uid_t owner;
  } rows[] = {
      {"nobody's list in a folder only root may write", 0755, kNobody.uid},
      {"another user's list in a folder both may write", 0777, 1234},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path list = Build() / "pak.lst";
    WriteFile(list, kOld);
    ASSERT_EQ(chown(list.c_str(), row.owner, row.owner), 0);
    chmod(list.c_str(), 0666);
    chmod(Build().c_str(), row.folderMode);
    const TProcessResult run = RunTamriskAs(kNobody, {"res", "pak"}, Build());
    chmod(Build().c_str(), 0755);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(list), Expected());
    struct stat info;
    ASSERT_EQ(stat(list.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, row.owner);
    EXPECT_EQ(info.st_mode & 07777, 0666u);
    ExpectNoDebris();
  }
}

// Written in place, a list whose write or sync fails ends the run with the report, which says
// that the earlier list is lost: the one way that can lose it, and it never passes for success.
TEST_F(WhereTheListLands, AFailedWriteInPlaceFailsTheRun) {
  fs::create_symlink("/dev/full", Build() / "full.lst");
  TProcessResult run = RunTamrisk({"res", "full"}, Build());
  EXPECT_EQ(run.status, 1);
  ExpectReport(run.err,
               "full.lst (written where it stands: a part of the list may have reached it): "
               "Disk full",
               true);
  EXPECT_TRUE(fs::is_symlink(Build() / "full.lst"));
#ifndef TAMRISK_STATIC
  WriteFile(Build() / "pak.lst", kOld);
  fs::create_hard_link(Build() / "pak.lst", Packer() / "copy.lst");
  run = RunWithFailingCall({"res", "pak"}, Build(), "fsync:1");
  EXPECT_EQ(run.status, 1);
  ExpectReport(run.err,
               "pak.lst (written in place: the earlier list is lost): I/O error 5: "
               "Input/output error");
#endif
  ExpectNoDebris();
}

// The commit checks a failing close before the list takes its name, in either way of making a
// new file; a close that fails after it (the unnamed file's second descriptor) cannot make the
// list less whole, and the run succeeds.
TEST_F(WhereTheListLands, AFailingCloseIsCheckedBeforeTheListTakesItsName) {
#ifdef TAMRISK_STATIC
  GTEST_SKIP() << "a statically linked tamrisk loads no preloaded library";
#endif
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    int status;
  } rows[] = {
      {"unnamed, its first descriptor", {{"TAMRISK_FAIL", "close:1"}}, 1},
      {"unnamed, once linked", {{"TAMRISK_FAIL", "close:2"}}, 0},
      {"named", {{"TAMRISK_FAIL", "close:1"}, {"TAMRISK_NO_TMPFILE", "1"}}, 1},
      {"named, no failure", {{"TAMRISK_NO_TMPFILE", "1"}}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (bool earlier : {true, false}) {
      if (earlier) {
        WriteFile(Build() / "pak.lst", kOld);
      } else {
        fs::remove(Build() / "pak.lst");
      }
      const TProcessResult run = RunWithShim({"res", "pak"}, Build(), row.env);
      EXPECT_EQ(run.status, row.status) << run.err;
      if (row.status == 0) {
        EXPECT_EQ(ReadFile(Build() / "pak.lst"), Expected());
      } else {
        ExpectReport(run.err, "pak.lst: I/O error 5: Input/output error");
        EXPECT_EQ(fs::exists(Build() / "pak.lst"), earlier);
        if (earlier) {
          EXPECT_EQ(ReadFile(Build() / "pak.lst"), kOld);
        }
      }
      ExpectNoDebris();
    }
  }
}

}  // namespace
}  // namespace tamrisk::testing
