// End-to-end runs on what stands at the list's name: the list lands where the user set it up
// (through a link, in every hard link, in a pipe, in a folder the user may not write), and every
// way it gets there either succeeds whole or fails the run with a report.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "support/end_to_end.h"
#include "support/posix/failing_run.h"
#include "support/posix/limits.h"
#include "support/posix/other_user.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kOld[] = "old\r\n\r\n";

// A build folder `build` holding the resource folder `res` and the list's name `pak.lst`, and
// a folder `packer` beside it where links may lead.
class WhereTheListLands : public ::testing::Test {
 protected:
  WhereTheListLands() {
    WriteFile(Build() / "res/a.txt");
    WriteFile(Build() / "res/b.wav");
    WriteFile(Build() / "res/c.tga");
    fs::create_directory(Packer());
    expected_ = UnhinderedList("res", Build());
  }

  fs::path Build() const { return dir_ / "build"; }
  fs::path Packer() const { return dir_ / "packer"; }
  const std::string& Expected() const { return expected_; }

  // Neither folder holds anything left over from a run.
  void ExpectNoDebris() const {
    for (const fs::path& folder : {Build(), Packer()}) {
      EXPECT_EQ(TemporaryNames(folder), std::vector<std::string>{}) << folder;
    }
  }

  // Lets a user without privilege into the folders, as root sets them up.
  void OpenToAll() const {
    for (const fs::path& folder : {dir_.Path(), Build(), Build() / "res", Packer()}) {
      chmod(folder.c_str(), 0755);
    }
  }

 private:
  TTempDir dir_;
  std::string expected_;
};

TEST_F(WhereTheListLands, ALinkIsFollowedAndAHardLinkedFileWrittenInPlace) {
  const struct {
    const char* what;
    std::function<void(const fs::path& build, const fs::path& packer)> setUp;
    // Each name (from the build folder) with what it must hold afterwards and what it must be.
    std::vector<std::tuple<std::string, bool /*new list*/, fs::file_type>> after;
  } rows[] = {
      {"a relative link",
       [](const fs::path& build, const fs::path& packer) {
         WriteFile(packer / "pak.lst", kOld);
         fs::create_symlink("../packer/pak.lst", build / "pak.lst");
       },
       {{"pak.lst", true, fs::file_type::symlink},
        {"../packer/pak.lst", true, fs::file_type::regular}}},
      {"an absolute link",
       [](const fs::path& build, const fs::path& packer) {
         WriteFile(packer / "pak.lst", kOld);
         fs::create_symlink(packer / "pak.lst", build / "pak.lst");
       },
       {{"pak.lst", true, fs::file_type::symlink},
        {"../packer/pak.lst", true, fs::file_type::regular}}},
      {"a chain of two links",
       [](const fs::path& build, const fs::path& packer) {
         WriteFile(packer / "pak.lst", kOld);
         fs::create_symlink("pak.lst", packer / "via.lst");
         fs::create_symlink("../packer/via.lst", build / "pak.lst");
       },
       {{"pak.lst", true, fs::file_type::symlink},
        {"../packer/via.lst", true, fs::file_type::symlink},
        {"../packer/pak.lst", true, fs::file_type::regular}}},
      {"a dangling link",
       [](const fs::path& build, const fs::path&) {
         fs::create_symlink("../packer/pak.lst", build / "pak.lst");
       },
       {{"pak.lst", true, fs::file_type::symlink},
        {"../packer/pak.lst", true, fs::file_type::regular}}},
      {"a second hard link",
       [](const fs::path& build, const fs::path& packer) {
         WriteFile(build / "pak.lst", kOld);
         fs::create_hard_link(build / "pak.lst", packer / "copy.lst");
       },
       {{"pak.lst", true, fs::file_type::regular},
        {"../packer/copy.lst", true, fs::file_type::regular}}},
      {"a link to a hard-linked file",
       [](const fs::path& build, const fs::path& packer) {
         WriteFile(packer / "pak.lst", kOld);
         fs::create_hard_link(packer / "pak.lst", packer / "copy.lst");
         fs::create_symlink("../packer/pak.lst", build / "pak.lst");
       },
       {{"pak.lst", true, fs::file_type::symlink},
        {"../packer/pak.lst", true, fs::file_type::regular},
        {"../packer/copy.lst", true, fs::file_type::regular}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (const auto& [name, _, __] : row.after) {
      fs::remove(Build() / name);
    }
    fs::remove(Build() / "pak.lst");
    fs::remove(Packer() / "copy.lst");
    fs::remove(Packer() / "pak.lst");
    row.setUp(Build(), Packer());
    const TProcessResult run = RunTamrisk({"res", "pak"}, Build());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    for (const auto& [name, isNew, type] : row.after) {
      EXPECT_EQ(fs::symlink_status(Build() / name).type(), type) << name;
      EXPECT_EQ(ReadFile(Build() / name), isNew ? Expected() : kOld) << name;
    }
    ExpectNoDebris();
  }
  // The hard links are still one file.
  EXPECT_TRUE(fs::equivalent(Packer() / "pak.lst", Packer() / "copy.lst"));
}

// What a link leads to is judged as the name itself would be: a folder or a read-only file
// refuses the list, and nothing is written anywhere.
TEST_F(WhereTheListLands, ALinkToWhatCannotTakeTheListFailsTheRun) {
  fs::create_directory(Packer() / "folder.lst");
  WriteFile(Packer() / "ro.lst", kOld);
  chmod((Packer() / "ro.lst").c_str(), 0444);
  fs::create_symlink("loop.lst", Packer() / "loop.lst");
  // A socket: nothing a list can be written to, nor one to put a file in the place of.
  const int socketFd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (Packer() / "socket.lst").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  socketPath.copy(address.sun_path, socketPath.size());
  ASSERT_EQ(bind(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const struct {
    const char* to;
    const char* message;
  } rows[] = {
      {"../packer/folder.lst", "pak.lst: File access denied"},
      {"../packer/ro.lst", "pak.lst: File access denied"},
      {"../packer/socket.lst", "pak.lst: File access denied"},
      {"../packer/loop.lst", "pak.lst: Invalid filename"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.to);
    fs::remove(Build() / "pak.lst");
    fs::create_symlink(row.to, Build() / "pak.lst");
    const TProcessResult run = RunTamrisk({"res", "pak"}, Build());
    EXPECT_EQ(run.status, 1);
    ExpectReport(run.err, row.message, true);
    EXPECT_TRUE(fs::is_symlink(Build() / "pak.lst"));
  }
  close(socketFd);
  EXPECT_EQ(ReadFile(Packer() / "ro.lst"), kOld);
  EXPECT_TRUE(fs::is_empty(Packer() / "folder.lst"));
  EXPECT_TRUE(fs::is_socket(Packer() / "socket.lst"));
  ExpectNoDebris();
}

// A link that the system follows other than by its text, one of /proc's, leads where opening
// the name leads: to the pipe of the standard output, or into a file already removed but held
// open. The list goes there, and no file is made of the link's text.
TEST_F(WhereTheListLands, ALinkOfProcLeadsWhereOpeningTheNameLeads) {
  fs::create_symlink("/dev/stdout", Build() / "out.lst");
  const std::string tamrisk = TAMRISK_BINARY;
  TProcessResult run = RunProcess("sh", {"-c", "'" + tamrisk + "' res out | cat"}, Build());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, Expected());

  fs::create_symlink("/dev/fd/3", Build() / "held.lst");
  run = RunProcess(
      "sh", {"-c", "exec 3<>gone.txt; rm gone.txt; '" + tamrisk + "' res held && cat /dev/fd/3"},
      Build());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, Expected());
  EXPECT_EQ(Names(Build()), (std::vector<std::string>{"held.lst", "out.lst", "res"}));
}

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

// A link planted in a shared sticky folder by someone else is never followed, whatever the
// system's own setting: nothing is written anywhere.
TEST_F(WhereTheListLands, APlantedLinkInASharedFolderIsRefused) {
  if (!Privileged()) {
    GTEST_SKIP() << "needs root to plant another user's link";
  }
  const fs::path shared = Build() / "shared";
  fs::create_directory(shared);
  chmod(shared.c_str(), 01777);
  WriteFile(Packer() / "pak.lst", kOld);
  fs::create_symlink("../../packer/pak.lst", shared / "pak.lst");
  ASSERT_EQ(lchown((shared / "pak.lst").c_str(), 1234, 1234), 0);
  TProcessResult run = RunTamrisk({"res", "shared/pak"}, Build());
  EXPECT_EQ(run.status, 1);
  ExpectReport(run.err, "shared/pak.lst: File access denied", true);
  EXPECT_EQ(ReadFile(Packer() / "pak.lst"), kOld);
  EXPECT_TRUE(fs::is_symlink(shared / "pak.lst"));

  // So is one standing for a folder of the list's path.
  fs::create_symlink("../../packer", shared / "out");
  ASSERT_EQ(lchown((shared / "out").c_str(), 1234, 1234), 0);
  run = RunTamrisk({"res", "shared\\out\\pak"}, Build());
  EXPECT_EQ(run.status, 1);
  ExpectReport(run.err, "shared\\out\\pak.lst: File access denied", true);
  EXPECT_EQ(ReadFile(Packer() / "pak.lst"), kOld);

  // The folder's owner's link, and the process's own, are followed.
  for (uid_t owner : {0u, 1234u}) {
    ASSERT_EQ(chown(shared.c_str(), owner, owner), 0);
    ASSERT_EQ(lchown((shared / "pak.lst").c_str(), owner, owner), 0);
    run = RunTamrisk({"res", "shared/pak"}, Build());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadFile(Packer() / "pak.lst"), Expected());
    WriteFile(Packer() / "pak.lst", kOld);
  }
  ExpectNoDebris();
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
