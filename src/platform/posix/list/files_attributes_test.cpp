// The POSIX file system side: a replaced list keeps what the earlier one had, its mode and, where
// the process may set them, its owner, extended attributes and access control list.

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <tuple>

#include "common/errors.h"
#include "platform/posix/list/files_test_support.h"
#include "support/temp_folder.h"

namespace tamrisk::platform {
namespace {

using testing::Names;
using testing::TTempFolder;
using testing::WriteFile;

// A list replaced keeps its extended attributes and its access control list where the process
// may set them; one that had none gets none, even where its folder hands one down.
TEST(DiskFiles, TheReplacedListsAttributesAndAccessListAreKept) {
  // A POSIX access control list in the system's form: version 2, then (tag, permissions, id).
  const auto acl =
      [](std::initializer_list<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> entries) {
        std::string value("\x02\0\0\0", 4);
        for (const auto& [tag, perm, id] : entries) {
          value.append(reinterpret_cast<const char*>(&tag), 2);
          value.append(reinterpret_cast<const char*>(&perm), 2);
          value.append(reinterpret_cast<const char*>(&id), 4);
        }
        return value;
      };
  constexpr std::uint32_t kNoId = 0xFFFFFFFF;
  // Owner rw, user 1234 r, group r, mask r, others none.
  const std::string access = acl(
      {{0x01, 6, kNoId}, {0x02, 4, 1234}, {0x04, 4, kNoId}, {0x10, 4, kNoId}, {0x20, 0, kNoId}});
  for (bool named : {false, true}) {
    TNamedOrNot way(named);
    TTempFolder dir;
    const auto list = dir / "pak.lst";
    WriteFile(list, "old");
    chmod(list.c_str(), 0640);
    if (setxattr(list.c_str(), "user.packer", "v2", 2, 0) != 0 ||
        setxattr(list.c_str(), "system.posix_acl_access", access.data(), access.size(), 0) != 0) {
      GTEST_SKIP() << "the temporary folder's file system holds no attributes or access lists";
    }
    ASSERT_EQ(Store(list.string(), "new"), kOk);
    char value[256];
    const ssize_t got = getxattr(list.c_str(), "user.packer", value, sizeof value);
    EXPECT_EQ(std::string(value, got > 0 ? static_cast<std::size_t>(got) : 0), "v2");
    const ssize_t aclSize = getxattr(list.c_str(), "system.posix_acl_access", value, sizeof value);
    EXPECT_EQ(std::string(value, aclSize > 0 ? static_cast<std::size_t>(aclSize) : 0), access);
    EXPECT_EQ(ModeOf(list), 0640u);

    // A folder that hands an access list down to new files; the list had none.
    const std::string inherited = acl(
        {{0x01, 6, kNoId}, {0x02, 6, 1234}, {0x04, 4, kNoId}, {0x10, 6, kNoId}, {0x20, 4, kNoId}});
    ASSERT_EQ(setxattr(dir.Path().c_str(), "system.posix_acl_default", inherited.data(),
                       inherited.size(), 0),
              0);
    ASSERT_EQ(removexattr(list.c_str(), "system.posix_acl_access"), 0);
    chmod(list.c_str(), 0644);
    ASSERT_EQ(Store(list.string(), "newer"), kOk);
    EXPECT_LT(getxattr(list.c_str(), "system.posix_acl_access", value, sizeof value), 0);
    EXPECT_EQ(ModeOf(list), 0644u);

    // A new list there gets what any file made there gets: the list handed down, with its mask
    // as the folder's default says, not narrowed by the umask.
    const mode_t mask = umask(022);
    WriteFile(dir / "made.txt");
    ASSERT_EQ(Store((dir / "new.lst").string(), "new"), kOk);
    umask(mask);
    const auto aclOf = [&value](const std::filesystem::path& path) {
      const ssize_t size = getxattr(path.c_str(), "system.posix_acl_access", value, sizeof value);
      return std::string(value, size > 0 ? static_cast<std::size_t>(size) : 0);
    };
    EXPECT_EQ(aclOf(dir / "new.lst"), aclOf(dir / "made.txt"));
    EXPECT_EQ(ModeOf(dir / "new.lst"), ModeOf(dir / "made.txt"));
    std::filesystem::remove(dir / "new.lst");
    std::filesystem::remove(dir / "made.txt");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"pak.lst"});
  }
}

// An existing list gives the new one its permission bits, never a set-id or sticky bit, and,
// where the process may, its owner and group.
TEST(DiskFiles, TheReplacedListsModeAndOwnerAreKept) {
  for (bool named : {false, true}) {
    TNamedOrNot way(named);
    TTempFolder dir;
    const auto list = dir / "pak.lst";
    for (mode_t mode : {0600u, 0664u, 04755u, 01777u}) {
      WriteFile(list, "old");
      chmod(list.c_str(), mode);
      ASSERT_EQ(Store(list.string(), "new"), kOk);
      EXPECT_EQ(ModeOf(list), mode & 0777u) << std::oct << mode;
    }
    if (geteuid() == 0) {
      ASSERT_EQ(chown(list.c_str(), 1234, 2345), 0);
      ASSERT_EQ(Store(list.string(), "new"), kOk);
      struct stat info;
      ASSERT_EQ(stat(list.c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, 1234u);
      EXPECT_EQ(info.st_gid, 2345u);
    }
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"pak.lst"});
  }
}

}  // namespace
}  // namespace tamrisk::platform
