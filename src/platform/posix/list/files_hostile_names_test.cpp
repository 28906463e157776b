// The POSIX file system side: what stands at the list's name other than a list of the user's: a
// link, which leads the list to its target, and another user's entries in a shared folder, which
// the list never takes.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "common/errors.h"
#include "platform/platform.h"
#include "platform/posix/list/files_test_support.h"
#include "support/posix/other_user.h"
#include "support/temp_folder.h"

namespace tamrisk::platform {
namespace {

using testing::Names;
using testing::ReadFile;
using testing::TTempFolder;
using testing::WriteFile;

// In another user's folder of a shared sticky folder, that user may move or make any entry at
// any time: the list takes no file of theirs' place, a name of theirs that appears while the
// list is made fails the commit, and so does a temporary name of the list's they swap for a file
// of their own (which then holds the name: the run must not say it is the list); a name walked
// from inside their folder is judged as one walked through it.
TEST(DiskFiles, InAnotherUsersFolderOfASharedFolderTheListTakesNothingOfTheirs) {
  namespace fs = std::filesystem;
  if (!testing::Privileged()) {
    GTEST_SKIP() << "needs root to act as another user";
  }
  TTempFolder dir;
  chmod(dir.Path().c_str(), 0755);
  const fs::path shared = dir / "shared";
  fs::create_directory(shared);
  chmod(shared.c_str(), 01777);
  const fs::path theirs = shared / "theirs";
  ASSERT_EQ(testing::RunAs(testing::kNobody,
                           [&] { return mkdir(theirs.c_str(), 0755) == 0 ? 0 : errno; }),
            0);
  auto plantAs = [&](const fs::path& at, const char* content) {
    return testing::RunAs(testing::kNobody, [&] {
      WriteFile(at, content);
      return 0;
    });
  };

  // A name of theirs that appears while the list is made.
  for (bool named : {false, true}) {
    TNamedOrNot way(named);
    auto file = DiskFiles().Create((theirs / "new.lst").string()).value;
    ASSERT_NE(file, nullptr) << named;
    ASSERT_EQ(file->Write("list"), kOk);
    ASSERT_EQ(plantAs(theirs / "new.lst", "planted"), 0);
    EXPECT_EQ(file->Commit({}).code, kAccessDenied) << named;
    file.reset();
    EXPECT_EQ(ReadFile(theirs / "new.lst"), "planted") << named;
    fs::remove(theirs / "new.lst");
  }

  // A temporary name of the list's swapped for a file or a link of theirs just before the
  // commit, with and without an earlier list of the user's at the name: what is theirs is never
  // moved over the list, and the earlier list stays.
  for (const bool link : {false, true}) {
    for (const bool earlier : {false, true}) {
      SCOPED_TRACE(std::string(link ? "a link" : "a file") + (earlier ? ", an earlier list" : ""));
      TNamedOrNot way(true);
      const fs::path list = theirs / "swapped.lst";
      fs::remove(list);
      if (earlier) {
        WriteFile(list, "earlier");
      }
      auto file = DiskFiles().Create(list.string()).value;
      ASSERT_NE(file, nullptr);
      ASSERT_EQ(file->Write("list"), kOk);
      for (const std::string& name : Names(theirs)) {
        if (name.starts_with(".tamrisk-")) {
          ASSERT_EQ(testing::RunAs(testing::kNobody,
                                   [&] {
                                     fs::rename(theirs / name, theirs / "stolen");
                                     if (link) {
                                       fs::create_symlink("/etc/passwd", theirs / name);
                                     } else {
                                       WriteFile(theirs / name, "planted");
                                     }
                                     return 0;
                                   }),
                    0);
        }
      }
      EXPECT_EQ(file->Commit({}).code, kAccessDenied);
      file.reset();
      if (earlier) {
        EXPECT_EQ(fs::symlink_status(list).type(), fs::file_type::regular);
        EXPECT_EQ(ReadFile(list), "earlier");
      } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(list)));
      }
      fs::remove(theirs / "stolen");
    }
  }

  // Their file at the name, reached from inside their folder.
  ASSERT_EQ(plantAs(theirs / "mine.lst", "planted"), 0);
  const fs::path saved = fs::current_path();
  ASSERT_EQ(chdir(theirs.c_str()), 0);
  const TResult<std::unique_ptr<TListOutput>> created = DiskFiles().Create("mine.lst");
  EXPECT_EQ(created.value, nullptr);
  EXPECT_EQ(created.code, kAccessDenied);
  ASSERT_EQ(chdir(saved.c_str()), 0);
  EXPECT_EQ(ReadFile(theirs / "mine.lst"), "planted");
}

// A link at the list's name is followed, as opening the name would follow it: what it leads to
// takes the list (or refuses it), the link stays, and a replaced target keeps its mode.
TEST(DiskFiles, ALinkAtTheListsNameLeadsTheListToItsTarget) {
  TTempFolder dir;
  std::filesystem::create_directory(dir / "folder");
  const mode_t mask = umask(022);
  for (bool named : {false, true}) {
    TNamedOrNot way(named);
    const struct {
      const char* to;
      TIoCode code;
      const char* target;  // what the target holds afterwards, or null for a device
      mode_t mode;
    } rows[] = {
        {"target", kOk, "new", 0755},
        {"nowhere", kOk, "new", 0644},   // the dangling link's file is made
        {"/dev/null", kOk, nullptr, 0},  // written in place
        {"folder", kAccessDenied, nullptr, 0},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.to) + (named ? " named" : " unnamed"));
      std::filesystem::remove(dir / "nowhere");
      WriteFile(dir / "target", "target");
      chmod((dir / "target").c_str(), 04755);
      const auto list = dir / "pak.lst";
      std::filesystem::remove(list);
      std::filesystem::create_symlink(row.to, list);
      EXPECT_EQ(Store(list.string(), "new"), row.code);
      EXPECT_TRUE(std::filesystem::is_symlink(list));
      if (row.target != nullptr) {
        EXPECT_EQ(ReadFile(dir / row.to), row.target);
        EXPECT_EQ(ModeOf(dir / row.to), row.mode);
      }
    }
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"folder", "pak.lst", "target"}));
  }
  umask(mask);
}

}  // namespace
}  // namespace tamrisk::platform
