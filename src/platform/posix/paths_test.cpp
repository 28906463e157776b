#include <gtest/gtest.h>

#include "platform/posix/posix.h"
#include "support/temp_dir.h"

namespace tamrisk::platform::posix {
namespace {

using testing::TTempDir;
using testing::WriteFile;

TEST(FindSystemPath, TurnsBackslashesIntoSlashesAndFindsComponentsIgnoringCase) {
  TTempDir dir;
  WriteFile(dir / "Data/Maps/E1.txt");
  WriteFile(dir / "Data/maps.txt");
  WriteFile(dir / "two/AB");
  WriteFile(dir / "two/ab");
  WriteFile(dir / "caf\xC3\xA9/x");
  const std::string root = dir.Path().string();
  const struct {
    std::string in, out;
  } cases[] = {
      {root + "\\Data\\Maps\\E1.txt", root + "/Data/Maps/E1.txt"},
      {root + "\\data\\maps\\e1.TXT", root + "/Data/Maps/E1.txt"},
      {root + "/DATA/maps\\", root + "/Data/Maps/"},
      {root + "\\data\\MAPS.txt", root + "/Data/maps.txt"},
      {root + "\\two\\ab", root + "/two/ab"},  // the exact case wins
      {root + "\\two\\Ab", root + "/two/AB"},  // else the first in byte order
      {root + "\\data\\new\\Pak.lst", root + "/Data/new/Pak.lst"},
      {root + "\\missing\\Data", root + "/missing/Data"},
      {root + "\\CAF\xC3\xA9\\X", root + "/caf\xC3\xA9/x"},
      {root + "\\CAF\xC3\x89", root + "/CAF\xC3\x89"},  // no case beyond A to Z
      {root + "\\.\\data\\..\\DATA", root + "/./Data/../Data"},
  };
  for (const auto& c : cases) {
    std::string system;
    EXPECT_EQ(FindSystemPath(c.in, system), 0) << c.in;
    EXPECT_EQ(system, c.out) << c.in;
  }
}

}  // namespace
}  // namespace tamrisk::platform::posix
