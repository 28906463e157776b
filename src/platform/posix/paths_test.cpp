#include <gtest/gtest.h>

#include "platform/posix/paths.h"
#include "support/temp_folder.h"

namespace tamrisk::platform::posix {
namespace {

using testing::TTempFolder;
using testing::WriteFile;

TEST(FindSystemPath, TurnsBackslashesIntoSlashesAndFindsComponentsIgnoringCase) {
  TTempFolder dir;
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
      {root + "\\.\\data\\..\\DATA", root + "/Data"},
      {root + "\\nope\\..\\data\\maps", root + "/Data/Maps"},
  };
  for (const auto& c : cases) {
    const TSysResult<std::string> system = FindSystemPath(c.in);
    EXPECT_EQ(system.code, 0) << c.in;
    EXPECT_EQ(system.value, c.out) << c.in;
  }
}

// A ".." goes with the component before it by the text, as a Windows program takes a path:
// whether that component is a folder, a link or nothing at all.
TEST(PathForSystem, TakesEachDotDotWithTheComponentBeforeIt) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"nope\\..\\data", "data"},
      {"nope\\..\\x.lst", "x.lst"},
      {"a\\b\\..\\..\\c\\", "c/"},
      {"a\\..\\..\\b", "../b"},  // above the current folder: the system takes it
      {"..\\..\\b", "../../b"},
      {"\\..\\x", "/x"},  // nothing above the root
      {"/a/./b//c", "/a/b/c"},
      {"a\\..", "./"},
      {"a\\.", "a/"},
      {"data\\", "data/"},
      {".\\", "./"},
      {"\\", "/"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathForSystem(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace tamrisk::platform::posix
