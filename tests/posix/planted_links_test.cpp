// End-to-end runs against links and entries that another user plants in a shared sticky folder
// before tamrisk runs: behind a chain of trusted links too long to spell out, at the list's name,
// or as a folder of another letter case. Whatever stands at the name, the list lands where the
// name leads and the rules allow, or the run fails with a report and writes nothing.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "support/end_to_end.h"
#include "support/posix/hostile_fixture.h"
#include "support/posix/other_user.h"
#include "support/posix/planted_links_fixture.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

// Plants a link to `to` at `at` as nobody. Returns 0 or the errno of the failure.
int PlantAsNobody(const std::string& to, const fs::path& at) {
  return RunAs(kNobody, [&] { return symlink(to.c_str(), at.c_str()) == 0 ? 0 : errno; });
}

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

// What another user puts in the shared folder never takes the list: a plain file or a pipe of
// theirs at the list's name is refused, as the system's own guard for such folders refuses it
// (written, it would feed them the list; replaced, the list would become theirs); their folder
// or file of another letter case does not stand in for root's; a hard link they made to one of
// root's links there is not followed. Nothing of theirs changes, and no temporary file is left.
TEST_F(HostilePlantedLinks, WhatAnotherUserPutsInTheSharedFolderNeverTakesTheList) {
  fs::create_directory(Sticky() / "Work");
  WriteFile(Sticky() / "Work/out.lst", kOld);
  WriteFile(Sticky() / "Out.lst", kOld);
  fs::create_symlink("../guarded/precious", Top() / "rootlink");
  const struct {
    const char* what;
    std::function<int()> plant;  // run as nobody
    std::string list;            // the list's name, as given
    bool refused;
    const char* written;  // where the list must land when it is not refused
  } rows[] = {
      {"their file at the name",
       [&] { return creat((Sticky() / "theirs.lst").c_str(), 0666) >= 0 ? 0 : errno; },
       "sticky/theirs", true, nullptr},
      {"their pipe at the name",
       [&] { return mkfifo((Sticky() / "pipe.lst").c_str(), 0666) == 0 ? 0 : errno; },
       "sticky/pipe", true, nullptr},
      {"their folder of the very name beside root's of another case",
       [&] {
         return mkdir((Sticky() / "work").c_str(), 0777) == 0 &&
                        symlink("../../guarded/precious", (Sticky() / "work/out.lst").c_str()) == 0
                    ? 0
                    : errno;
       },
       "sticky/Work/out", false, "sticky/Work/out.lst"},
      {"their file of another case beside root's",
       [&] { return creat((Sticky() / "OUT.lst").c_str(), 0666) >= 0 ? 0 : errno; }, "sticky/out",
       false, "sticky/Out.lst"},
      {"their hard link to root's link", [] { return 0; }, "sticky/hard", true, nullptr},
      {"their hard link to root's file", [] { return 0; }, "sticky/twice", true, nullptr},
      {"a link in their folder of the shared folder",
       [&] {
         return mkdir((Sticky() / "theirdir").c_str(), 0755) == 0 &&
                        symlink("../../guarded/precious",
                                (Sticky() / "theirdir/out.lst").c_str()) == 0
                    ? 0
                    : errno;
       },
       "sticky/theirdir/out", true, nullptr},
      {"a file in their folder of the shared folder",
       [&] { return creat((Sticky() / "theirdir/plain.lst").c_str(), 0666) >= 0 ? 0 : errno; },
       "sticky/theirdir/plain", true, nullptr},
  };
  // Hard links of root's made as the system lets anyone make them where its guard for links is
  // off.
  ASSERT_EQ(link((Top() / "rootlink").c_str(), (Sticky() / "hard.lst").c_str()), 0);
  ASSERT_EQ(link((Guarded() / "precious").c_str(), (Sticky() / "twice.lst").c_str()), 0);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(RunAs(kNobody, row.plant), 0);
    const TFolderState before = StateOf(Guarded());
    const TProcessResult run = RunTamrisk({"data", row.list}, Top());
    EXPECT_EQ(TemporaryNames(Sticky()), std::vector<std::string>{});
    EXPECT_EQ(StateOf(Guarded()), before);
    if (row.refused) {
      EXPECT_EQ(run.status, 1);
      ExpectReport(run.err, row.list + ".lst: File access denied", true);
      continue;
    }
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(Top() / row.written), Expected());
  }
  // Nothing of theirs was written.
  for (const char* theirs : {"theirs.lst", "OUT.lst", "work/out.lst", "theirdir/plain.lst"}) {
    EXPECT_EQ(fs::symlink_status(Sticky() / theirs).type() == fs::file_type::regular
                  ? ReadFile(Sticky() / theirs)
                  : std::string(),
              "")
        << theirs;
  }
}

// The folder to scan is found in another letter case as the list's name is: in a shared sticky
// folder, another user's folder of another case is not taken for it, so what they put there is
// never listed.
TEST_F(HostilePlantedLinks, AnotherUsersFolderOfAnotherCaseIsNeverScanned) {
  ASSERT_EQ(RunAs(kNobody,
                  [&] {
                    if (mkdir((Sticky() / "SCAN").c_str(), 0755) != 0) {
                      return errno;
                    }
                    WriteFile(Sticky() / "SCAN/evil.txt");
                    return 0;
                  }),
            0);
  const TProcessResult run = RunTamrisk({"sticky/scan", "out"}, Top());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(Top() / "out.lst"), "\r\n");
  EXPECT_EQ(run.err, "tamrisk: cannot list \"sticky/scan\\\\\": No such file or directory\r\n");
  // Root's own folder of another case is.
  fs::create_directory(Sticky() / "Scan");
  WriteFile(Sticky() / "Scan/good.txt");
  EXPECT_EQ(RunTamrisk({"sticky/scan", "out"}, Top()).status, 0);
  EXPECT_EQ(ReadFile(Top() / "out.lst"), ":TEXT\r\nsticky/scan\\good.txt|GOOD\r\n\r\n");
}

}  // namespace
}  // namespace tamrisk::testing
