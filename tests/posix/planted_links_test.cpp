// End-to-end runs against links that another user plants in a shared sticky folder: behind a
// chain of trusted links too long to spell out, or swapped in while tamrisk runs. Whatever
// stands at the name, the list lands where the name leads and the rules allow, or the run fails
// with a report and writes nothing.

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
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/end_to_end.h"
#include "support/posix/failing_run.h"
#include "support/posix/hostile_fixture.h"
#include "support/posix/other_user.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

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

}  // namespace
}  // namespace tamrisk::testing
