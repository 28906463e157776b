// End-to-end runs on a link at the list's name: the list lands where the user set it up (through
// a link, in every hard link, where a link of /proc leads), and a link to what cannot take the
// list, or one planted in a shared folder, fails the run with a report and writes nothing.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "support/end_to_end.h"
#include "support/posix/other_user.h"
#include "support/posix/where_the_list_lands_fixture.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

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

}  // namespace
}  // namespace tamrisk::testing
