#include "listing/sections.h"

#include <gtest/gtest.h>

#include "support/fakes.h"

namespace tamrisk {
namespace {

using testing::TFakeEntry;

// Builds the list of one mode over a fake folder tree and returns its lines.
class SectionsTest : public ::testing::Test {
 protected:
  std::vector<std::string> Flat(std::string_view directory) {
    BuildFlatSections(listing, directory, lines, files);
    return testing::LinesOf(lines);
  }
  std::vector<std::string> Folders(std::string_view directory) {
    BuildFolderSections(listing, directory, lines, files, dirs);
    return testing::LinesOf(lines);
  }
  testing::TFakeDirSearch search;
  testing::TFakeConsole console;
  TDirListing listing{search, console};
  TStringList lines, files, dirs;
};

using Lines = std::vector<std::string>;

TEST_F(SectionsTest, FlatModeGivesTheThreeKindsInTableOrder) {
  search.folders["res\\"] = {{"c.tga"}, {"b.wav"}, {"a.txt"}, {"x.bmp"}, {"noext"}};
  EXPECT_EQ(Flat("res"), (Lines{":TEXT", "res\\a.txt|A", ":SOUNDS", "res\\b.wav|B", ":TEXTURES",
                                "res\\c.tga|C"}));
}

TEST_F(SectionsTest, FlatModeLeavesOutKindsWithoutFiles) {
  search.folders["only\\"] = {{"w.tga"}, {"v.tga"}};
  search.folders["two\\"] = {{"a.tga"}, {"b.txt"}};
  EXPECT_EQ(Flat("only"), (Lines{":TEXTURES", "only\\w.tga|W", "only\\v.tga|V"}));
  lines.Clear();
  files.Clear();
  EXPECT_EQ(Flat("two"), (Lines{":TEXT", "two\\b.txt|B", ":TEXTURES", "two\\a.tga|A"}));
}

TEST_F(SectionsTest, FlatModeKeepsDeliveryOrderDuplicatesAndEmptyNames) {
  search.folders["res\\"] = {
      {"zeta.txt"},
      {"README.TXT"},
      {"old.txt", true},  // a folder, whatever its name
      {".txt"},
      {"wall.wav"},
      {"wall.tga"},
      {"VeryLongTextureName02.tga"},
      {"VeryLongTextureName01.tga"},
  };
  EXPECT_EQ(Flat("res"), (Lines{
                             ":TEXT",
                             "res\\zeta.txt|ZETA",
                             "res\\README.TXT|README",
                             "res\\.txt|",
                             ":SOUNDS",
                             "res\\wall.wav|WALL",
                             ":TEXTURES",
                             "res\\wall.tga|WALL",
                             "res\\VeryLongTextureName02.tga|VERYLONGTEXTUREN",
                             "res\\VeryLongTextureName01.tga|VERYLONGTEXTUREN",
                         }));
}

TEST_F(SectionsTest, FlatModeOnAMissingOrEmptyFolderGivesNothing) {
  search.folders["empty\\"] = {{"."}, {".."}, {"sub", true}};
  EXPECT_EQ(Flat("missing"), Lines{});
  EXPECT_EQ(Flat("empty"), Lines{});
  // Once for the three kinds, and nothing of the empty folder.
  EXPECT_EQ(console.err, "tamrisk: cannot list \"missing\\\\\": No such file or directory\r\n");
}

TEST_F(SectionsTest, FlatModeWarnsOnceOfAFolderTheListCannotHold) {
  search.folders["a|b\\"] = {{"x.txt"}};
  EXPECT_EQ(Flat("a|b"), Lines{});
  EXPECT_EQ(console.err,
            "tamrisk: skipped \"a\\|b\\\\\": a list file cannot hold a path that begins with "
            "\":\" or holds CR, LF or \"|\"\r\n");
}

TEST_F(SectionsTest, FolderModeGivesOneSectionPerSubdirectoryOneLevelDeep) {
  search.folders["res\\"] = {{"readme.txt"}, {"maps", true}, {"sounds", true}};
  search.folders["res\\maps\\"] = {{"e1.txt"}, {"old", true}, {"e1.wav"}};
  search.folders["res\\maps\\old\\"] = {{"deep.txt"}};
  search.folders["res\\sounds\\"] = {};
  EXPECT_EQ(Folders("res"),
            (Lines{":MAPS", "res\\maps\\e1.txt|E1", "res\\maps\\e1.wav|E1", ":SOUNDS"}));
}

TEST_F(SectionsTest, FolderModeHeadersFollowResourceNames) {
  search.folders["res\\"] = {
      {"Walls", true},    {"empty", true}, {"walls.old", true}, {"VeryLongTextureName01", true},
      {"Textures", true},
  };
  search.folders["res\\Walls\\"] = {{"a.tga"}, {".hidden"}, {"noext"}};
  search.folders["res\\walls.old\\"] = {{"b.bmp"}};
  search.folders["res\\Textures\\"] = {{"t"}};
  EXPECT_EQ(Folders("res"), (Lines{
                                ":WALLS",
                                "res\\Walls\\a.tga|A",
                                "res\\Walls\\.hidden|",
                                "res\\Walls\\noext|NOEXT",
                                ":EMPTY",
                                ":WALLS",
                                "res\\walls.old\\b.bmp|B",
                                ":VERYLONGTEXTUREN",
                                ":TEXTURES",
                                "res\\Textures\\t|T",
                            }));
}

TEST_F(SectionsTest, FolderModeBelowADottedFolderGivesEmptyNamesWithoutExtension) {
  search.folders["old.res\\"] = {{"maps", true}};
  search.folders["old.res\\maps\\"] = {{"readme"}, {"readme.txt"}};
  EXPECT_EQ(Folders("old.res"),
            (Lines{":", "old.res\\maps\\readme|", "old.res\\maps\\readme.txt|README"}));
}

TEST_F(SectionsTest, FolderModeWithoutSubdirectoriesGivesNothing) {
  search.folders["flat\\"] = {{"a.txt"}, {"b.wav"}};
  EXPECT_EQ(Folders("flat"), Lines{});
  EXPECT_EQ(Folders("missing"), Lines{});
}

TEST_F(SectionsTest, FolderModeListsASubdirectoryThatCannotBeReadAsAnEmptySection) {
  search.folders["res\\"] = {{"gone", true}, {"last", true}};
  search.folders["res\\last\\"] = {{"x.txt"}};
  EXPECT_EQ(Folders("res"), (Lines{":GONE", ":LAST", "res\\last\\x.txt|X"}));
  EXPECT_EQ(console.err, "tamrisk: cannot list \"res\\\\gone\\\\\": No such file or directory\r\n");
}

TEST_F(SectionsTest, FolderModeKeepsEveryOneOfAHundredThousandSubdirectoriesInOrder) {
  constexpr int kCount = 100000;
  auto& top = search.folders["res\\"];
  for (int i = kCount; i-- > 0;) {  // delivered in descending order: nothing may sort them
    const std::string number = std::to_string(i);
    top.push_back({std::string("d").append(number), true});
    search.folders[std::string("res\\d").append(number).append("\\")] = {
        {std::string("f").append(number).append(".bin")}};
  }
  const Lines result = Folders("res");
  ASSERT_EQ(result.size(), 2u * kCount);
  for (int k = 0; k < kCount; ++k) {
    const std::string name = std::to_string(kCount - 1 - k);
    ASSERT_EQ(result[2 * k], std::string(":D").append(name));
    ASSERT_EQ(result[2 * k + 1],
              std::string("res\\d").append(name).append("\\f").append(name).append(".bin|F").append(
                  name));
  }
}

}  // namespace
}  // namespace tamrisk
