// The POSIX file system side: what stands at the list's name may change between the file's
// creation and its commit; the commit goes by what stands there by then, or fails and leaves it.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <span>

#include "common/errors.h"
#include "platform/platform.h"
#include "platform/posix/list/files_test_support.h"
#include "support/temp_folder.h"

namespace tamrisk::platform {
namespace {

using testing::Names;
using testing::ReadFile;
using testing::TTempFolder;
using testing::WriteFile;

// What stands at the name is looked at when the file is created; by its commit a list may have
// appeared there, or the one there gone.
TEST(DiskFiles, AListThatAppearsOrGoesBeforeTheCommitIsHandled) {
  const mode_t mask = umask(022);
  umask(mask);
  for (bool named : {false, true}) {
    for (bool existsAtCreate : {false, true}) {
      TNamedOrNot way(named);
      TTempFolder dir;
      const std::string list = (dir / "pak.lst").string();
      if (existsAtCreate) {
        WriteFile(list, "earlier");
      }
      auto file = DiskFiles().Create(list).value;
      ASSERT_NE(file, nullptr);
      ASSERT_EQ(file->Write("new"), kOk);
      if (existsAtCreate) {
        std::filesystem::remove(list);
      } else {
        WriteFile(list, "appeared");
      }
      EXPECT_EQ(file->Commit({}).code, kOk) << named << existsAtCreate;
      EXPECT_EQ(ReadFile(list), "new") << named << existsAtCreate;
      EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"pak.lst"});
      if (existsAtCreate) {
        // Made for its owner alone while it was to replace a list, it gets a new list's mode.
        EXPECT_EQ(ModeOf(list), 0666u & ~mask) << named;
      }
    }
  }
}

// A list written in place is written only if its name still leads to it once the whole list is
// known, and still does once it is written: a name removed and made a folder meanwhile, or a
// folder of the name removed, fails the commit, and the file under its other name is left as it
// was.
TEST(DiskFiles, AListWrittenInPlaceMustStillBeAtItsName) {
  namespace fs = std::filesystem;
  const struct {
    const char* what;
    std::function<void(const fs::path& list)> meanwhile;
  } rows[] = {
      {"its name made a folder",
       [](const fs::path& list) {
         fs::remove(list);
         fs::create_directory(list);
       }},
      {"its folder removed",
       [](const fs::path& list) {
         fs::remove(list);
         fs::remove(list.parent_path());
       }},
      {"another file put at its name",
       [](const fs::path& list) {
         fs::remove(list);
         WriteFile(list, "other");
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    TTempFolder dir;
    const fs::path list = dir / "sub" / "pak.lst";
    WriteFile(list, "earlier");
    fs::create_hard_link(list, dir / "copy.lst");
    auto file = DiskFiles().Create(list.string()).value;
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->InPlace());
    row.meanwhile(list);
    const std::string_view whole = "new";
    const TResult<TCommitted> end = file->Commit(std::span(&whole, 1));
    EXPECT_EQ(end.code, kAccessDenied);
    EXPECT_EQ(end.value.left, TCommitted::TLeft::kEarlier);
    EXPECT_EQ(ReadFile(dir / "copy.lst"), "earlier");
  }
}

// The list is made while the folders are read, which may take long: what the earlier list has
// by the commit is what the new one takes over (a mode made narrower meanwhile stays narrow),
// and an earlier list that has become what no new file may replace (a second link, a link
// itself) fails the commit and is left as it is.
TEST(DiskFiles, WhatTheEarlierListBecomesBeforeTheCommitDecides) {
  namespace fs = std::filesystem;
  const struct {
    const char* what;
    std::function<void(const fs::path& list)> meanwhile;
    TIoCode commit;
    mode_t mode;  // of the list after the commit
  } rows[] = {
      {"its mode narrowed", [](const fs::path& list) { chmod(list.c_str(), 0600); }, kOk, 0600},
      {"its mode widened", [](const fs::path& list) { chmod(list.c_str(), 0666); }, kOk, 0666},
      {"a second link made",
       [](const fs::path& list) { fs::create_hard_link(list, list.string() + ".other"); },
       kAccessDenied, 0640},
      {"a link put in its place",
       [](const fs::path& list) {
         fs::rename(list, list.string() + ".moved");
         fs::create_symlink("pak.lst.moved", list);
       },
       kAccessDenied, 0640},
  };
  for (bool named : {false, true}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.what) + (named ? ", named" : ""));
      TNamedOrNot way(named);
      TTempFolder dir;
      const fs::path list = dir / "pak.lst";
      WriteFile(list, "earlier");
      chmod(list.c_str(), 0640);
      auto file = DiskFiles().Create(list.string()).value;
      ASSERT_NE(file, nullptr);
      ASSERT_EQ(file->Write("new"), kOk);
      row.meanwhile(list);
      EXPECT_EQ(file->Commit({}).code, row.commit);
      file.reset();
      EXPECT_EQ(ReadFile(list), Failed(row.commit) ? "earlier" : "new");
      EXPECT_EQ(ModeOf(list) & 0777, row.mode);
      for (const std::string& name : Names(dir.Path())) {
        EXPECT_FALSE(name.starts_with(".tamrisk-")) << name;
      }
    }
  }
}

}  // namespace
}  // namespace tamrisk::platform
