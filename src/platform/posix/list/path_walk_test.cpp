// The walk of a list's name on folder descriptors: where it ends, and what it refuses.

#include "platform/posix/list/path_walk.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "support/temp_folder.h"

namespace tamrisk::platform::posix {
namespace {

namespace fs = std::filesystem;

using testing::TTempFolder;
using testing::WriteFile;

// Whether the open folder `fd` is the folder `path`.
bool IsFolder(int fd, const fs::path& path) {
  struct stat open, named;
  return fstat(fd, &open) == 0 && stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

// A scratch tree of folders, files and links, walked from inside it.
class PathWalk : public ::testing::Test {
 protected:
  PathWalk() {
    WriteFile(dir_ / "Data/Maps/e1.lst", "e1");
    WriteFile(dir_ / "plain.lst");
    WriteFile(dir_ / "other/x");
    fs::create_symlink("Data/Maps", dir_ / "maps");               // a link to a folder
    fs::create_symlink("Maps/e1.lst", dir_ / "Data/e1link.lst");  // relative to its folder
    fs::create_symlink("../plain.lst", dir_ / "other/up.lst");    // out again
    fs::create_symlink((dir_ / "other").string(), dir_ / "abs");  // absolute
    fs::create_symlink("other/new.lst", dir_ / "dangling.lst");   // names a new file
    fs::create_symlink("plain.lst/.", dir_ / "dot.lst");          // a file asked as a folder
    fs::create_symlink("newdir/", dir_ / "slash.lst");            // a new name asked as one
    fs::create_symlink("loop2", dir_ / "loop1");
    fs::create_symlink("loop1", dir_ / "loop2");
    // "maps/.." is the parent of the folder the link leads to, not the link's own folder.
    fs::create_symlink("maps/../e1link.lst", dir_ / "parent.lst");
    // A chain longer than the system's longest path, climbing with "..", then back down.
    std::string climb;
    for (const fs::path& part : dir_.Path().relative_path()) {
      (void)part;
      climb += "../";
    }
    for (int i = 0; i < 700; ++i) {
      climb += "../";
    }
    fs::create_symlink(climb + dir_.Path().relative_path().string() + "/plain.lst",
                       dir_ / "long.lst");
    EXPECT_EQ(chdir(dir_.Path().c_str()), 0);
  }
  ~PathWalk() override { EXPECT_EQ(chdir(saved_.c_str()), 0); }

  const TTempFolder& Dir() const { return dir_; }

 private:
  fs::path saved_ = fs::current_path();
  TTempFolder dir_;
};

TEST_F(PathWalk, EndsInTheFolderOfTheEntryWithItsPlainName) {
  const struct {
    const char* path;
    const char* folder;  // from the scratch folder
    const char* name;
    bool exists;
  } cases[] = {
      {"plain.lst", ".", "plain.lst", true},
      {"new.lst", ".", "new.lst", false},
      {"data/maps/E1.LST", "Data/Maps", "e1.lst", true},  // found ignoring case
      {"Data//./Maps/new.lst", "Data/Maps", "new.lst", false},
      {"maps/e1.lst", "Data/Maps", "e1.lst", true},
      {"Data/e1link.lst", "Data/Maps", "e1.lst", true},
      {"other/up.lst", ".", "plain.lst", true},
      {"abs/x", "other", "x", true},
      {"dangling.lst", "other", "new.lst", false},
      {"parent.lst", "Data/Maps", "e1.lst", true},
      {"long.lst", ".", "plain.lst", true},
      {"other/../plain.lst", ".", "plain.lst", true},
  };
  for (const auto& c : cases) {
    const auto [end, err] = WalkToListEntry(c.path);
    ASSERT_EQ(err, 0) << c.path;
    EXPECT_TRUE(IsFolder(end.folder.Get(), Dir() / c.folder)) << c.path;
    EXPECT_TRUE(end.folderReadable) << c.path;
    EXPECT_EQ(end.name, c.name) << c.path;
    EXPECT_EQ(end.exists, c.exists) << c.path;
    EXPECT_FALSE(end.exists && S_ISLNK(end.info.st_mode)) << c.path;
  }
}

TEST_F(PathWalk, RefusesWhatOpeningTheNameWouldRefuse) {
  const struct {
    const char* path;
    int err;
  } cases[] = {
      {"Data", EISDIR},             // a folder at the name
      {"maps", EISDIR},             // a link to one
      {".", EISDIR},                //
      {"Data/..", EISDIR},          //
      {"dot.lst", ENOTDIR},         // a file with "/." after it
      {"plain.lst/", ENOTDIR},      // a file with "/" after it
      {"slash.lst", EISDIR},        // a missing name with "/" after it
      {"missing/new.lst", ENOENT},  // a missing folder
      {"plain.lst/x", ENOTDIR},     // a file as a folder
      {"loop1", ELOOP},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WalkToListEntry(c.path).code, c.err) << c.path;
  }
}

// In a folder that is sticky and writable by others, a link is followed only when it belongs to
// the folder's owner or to the process's user.
TEST_F(PathWalk, ALinkInASharedStickyFolderIsFollowedOnlyWhenItsOwnersMayLeadThere) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a link another owner";
  }
  fs::create_directory(Dir() / "shared");
  ASSERT_EQ(chmod((Dir() / "shared").c_str(), 01777), 0);
  ASSERT_EQ(chown((Dir() / "shared").c_str(), 1000, 1000), 0);
  const struct {
    uid_t owner;
    int err;
  } cases[] = {{65534, EACCES}, {1000, 0}, {0, 0}};
  for (const auto& c : cases) {
    const fs::path link = Dir() / "shared/out.lst";
    fs::remove(link);
    fs::create_symlink("../plain.lst", link);
    ASSERT_EQ(lchown(link.c_str(), c.owner, c.owner), 0);
    // Reached straight, and through a link of the process's own that leads into the folder.
    EXPECT_EQ(WalkToListEntry("shared/out.lst").code, c.err) << c.owner;
    EXPECT_EQ(WalkToListEntry("abs/../shared/out.lst").code, c.err) << c.owner;
  }
}

// In a shared sticky folder, what anyone may have put there never stands in for the name asked:
// another user's entry is not taken for the name in another letter case, a trusted one of
// another case comes before another user's of the very name, and a link of several names (a
// hard link to a trusted link) is not followed. Another user's entry of the very name is walked
// into as a folder, and marked as planted at the end of the walk.
TEST_F(PathWalk, ASharedStickyFolderNeverLetsAnotherUsersEntryStandInForTheName) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to give entries other owners";
  }
  const fs::path shared = Dir() / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  auto folderOf = [&](const char* name, uid_t owner) {
    fs::create_directory(shared / name);
    EXPECT_EQ(chown((shared / name).c_str(), owner, owner), 0);
  };
  folderOf("Mine", 0);
  folderOf("MINE", 65534);  // before "Mine" in byte order
  folderOf("theirs", 65534);
  folderOf("Theirs", 0);
  folderOf("alone", 65534);
  folderOf("OTHER", 65534);
  WriteFile(shared / "planted.lst");
  ASSERT_EQ(chown((shared / "planted.lst").c_str(), 65534, 65534), 0);
  fs::create_symlink("plain.lst", Dir() / "trusted.lst");
  ASSERT_EQ(link((Dir() / "trusted.lst").c_str(), (shared / "hard.lst").c_str()), 0);

  const struct {
    const char* path;
    int err;
    const char* folder;  // where the walk ends, from the scratch folder
    bool planted;
  } cases[] = {
      {"shared/mine/x.lst", 0, "shared/Mine", false},
      {"shared/theirs/x.lst", 0, "shared/Theirs", false},
      {"shared/alone/x.lst", 0, "shared/alone", false},
      {"shared/other/x.lst", ENOENT, nullptr, false},
      {"shared/PLANTED.LST", 0, "shared", false},  // not taken: a new list beside it
      {"shared/planted.lst", 0, "shared", true},
      {"shared/hard.lst", EACCES, nullptr, false},
      {"trusted.lst", 0, ".", false},  // the same link outside the shared folder
  };
  for (const auto& c : cases) {
    const auto [end, err] = WalkToListEntry(c.path);
    ASSERT_EQ(err, c.err) << c.path;
    if (c.err == 0) {
      EXPECT_TRUE(IsFolder(end.folder.Get(), Dir() / c.folder)) << c.path;
      EXPECT_EQ(end.planted, c.planted) << c.path;
    }
  }
}

}  // namespace
}  // namespace tamrisk::platform::posix
