// Runs the real tamrisk binary on real folders and compares what it leaves byte for byte.

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "support/run_process.h"
#include "support/temp_dir.h"
#include "tamrisk.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

const std::string kUsageOutput =
    std::string(kTitleLine) + "\r\n" + std::string(kUsageLine) + "\r\n";

// The names in `dir` as the system's own read of it delivers them.
std::vector<std::string> SystemOrder(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// The entry lines "<prefix><name>|<resource name>" of `expected` (name -> resource name), in
// the order in which the system delivers the names of `dir`.
std::string EntryLines(const fs::path& dir, const std::string& prefix,
                       const std::map<std::string, std::string>& expected) {
  std::string lines;
  std::size_t found = 0;
  for (const std::string& name : SystemOrder(dir)) {
    if (const auto it = expected.find(name); it != expected.end()) {
      lines += prefix + name + "|" + it->second + "\r\n";
      ++found;
    }
  }
  EXPECT_EQ(found, expected.size()) << "fixture is missing names";
  return lines;
}

// The names in `dir`, sorted.
std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names = SystemOrder(dir);
  std::sort(names.begin(), names.end());
  return names;
}

void ExpectReport(const std::string& report, std::string_view message) {
  const std::regex first("Exception EInOutError in module tamrisk at [0-9A-F]{8}\\.\r\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(report, match, first, std::regex_constants::match_continuous))
      << report;
  EXPECT_EQ(report.substr(match.length()), std::string(message) + ".\r\n\r\n");
}

TEST(EndToEnd, UsagePathPrintsBothLinesConsumesOneLineAndCreatesNothing) {
  TTempDir dir;
  const struct {
    std::vector<std::string> args;
    std::optional<std::string> input;
  } cases[] = {
      {{}, ""},                      // input at its end
      {{}, std::nullopt},            // input closed
      {{"data"}, "abc\n"},           // one line typed
      {{"", " data", "out"}, "\n"},  // empty argument skipped; leading space empties Directory
  };
  for (const auto& c : cases) {
    const TProcessResult run = RunTamrisk(c.args, dir.Path(), c.input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kUsageOutput);
    EXPECT_EQ(run.err, "");
  }
  EXPECT_TRUE(Names(dir.Path()).empty());
}

class EndToEndTree : public ::testing::Test {
 protected:
  fs::path Data() const { return dir / "Data"; }
  TTempDir dir;
};

TEST_F(EndToEndTree, FlatModeListsTheThreeKindsFromTheFolderGivenInAnotherCase) {
  const std::string longName = "VeryLongTextureName01.tga";
  for (const char* name :
       {"Intro.txt", "README.TXT", ".hidden.txt", "x.txtx", "a.TxT", "Boom.wav", "caf\xC3\xA9.wav",
        "notes.bmp", "noext", "Wall.tga", "VeryLongTextureName01.tga", ".txt"}) {
    WriteFile(Data() / name, "content");
  }
  fs::create_directory(Data() / "old.txt");
  WriteFile(Data() / "old.txt" / "inner.txt");
  fs::create_directory_symlink("old.txt", Data() / "dirlink.wav");
  fs::create_symlink("Intro.txt", Data() / "filelink.txt");
  fs::create_symlink("nowhere", Data() / "dangling.tga");

  const TProcessResult run = RunTamrisk({"Data", "PAK"}, dir.Path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out + run.err, "");
  const std::string expected =
      ":TEXT\r\n" +
      EntryLines(Data(), "data\\",
                 {{"Intro.txt", "INTRO"},
                  {"README.TXT", "README"},
                  {".hidden.txt", ".HIDDEN"},
                  {"a.TxT", "A"},
                  {"filelink.txt", "FILELINK"},
                  {".txt", ""}}) +
      ":SOUNDS\r\n" +
      EntryLines(Data(), "data\\", {{"Boom.wav", "BOOM"}, {"caf\xC3\xA9.wav", "CAF\xC3\xA9"}}) +
      ":TEXTURES\r\n" +
      EntryLines(Data(), "data\\",
                 {{"Wall.tga", "WALL"},
                  {"VeryLongTextureName01.tga", "VERYLONGTEXTUREN"},
                  {"dangling.tga", "DANGLING"}}) +
      "\r\n";
  EXPECT_EQ(ReadFile(dir / "pak.lst"), expected);
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"Data", "pak.lst"}));
}

TEST_F(EndToEndTree, FolderModeListsEveryFileOneLevelDown) {
  WriteFile(Data() / "readme.txt");
  WriteFile(Data() / "maps/e1.txt");
  WriteFile(Data() / "maps/E1.wav");
  WriteFile(Data() / "maps/.hidden");
  WriteFile(Data() / "maps/old/deep.txt");
  fs::create_directories(Data() / "sounds");
  WriteFile(Data() / "walls.old/w.bmp");
  fs::create_directory_symlink("maps", Data() / "linked");

  const TProcessResult run = RunTamrisk({"data", "out\\pak", "x1"}, dir.Path());
  fs::create_directories(dir / "out");  // the list file's folder must exist: it is not created
  EXPECT_EQ(run.status, 1);
  const TProcessResult second = RunTamrisk({"data", "out\\pak", "x1"}, dir.Path());
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.out + second.err, "");

  const std::map<std::string, std::string> maps = {
      {"e1.txt", "E1"}, {"E1.wav", "E1"}, {".hidden", ""}};
  const std::map<std::string, std::string> headers = {
      {"maps", ":MAPS\r\n" + EntryLines(Data() / "maps", "data\\maps\\", maps)},
      {"linked", ":LINKED\r\n" + EntryLines(Data() / "maps", "data\\linked\\", maps)},
      {"sounds", ":SOUNDS\r\n"},
      {"walls.old", ":WALLS\r\ndata\\walls.old\\w.bmp|W\r\n"},
  };
  std::string expected;
  for (const std::string& name : SystemOrder(Data())) {
    if (const auto it = headers.find(name); it != headers.end()) {
      expected += it->second;
    }
  }
  EXPECT_EQ(ReadFile(dir / "out/pak.lst"), expected + "\r\n");
}

TEST_F(EndToEndTree, NamesTheListCannotHoldAreLeftOutWithAWarning) {
  WriteFile(Data() / "good.txt");
  WriteFile(Data() / "pipe|name.txt");
  WriteFile(Data() / "line\nbreak.txt");
  WriteFile(Data() / "back\\slash.txt");
  fs::create_directories(Data() / "ok");
  fs::create_directories(Data() / "bad\rdir");

  TProcessResult run = RunTamrisk({"data", "flat"}, dir.Path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFile(dir / "flat.lst"), ":TEXT\r\ndata\\good.txt|GOOD\r\n\r\n");
  for (const char* shown :
       {"data\\\\pipe\\|name.txt", "data\\\\line\\nbreak.txt", "data\\\\back\\\\slash.txt"}) {
    EXPECT_NE(run.err.find(std::string("tamrisk: skipped \"") + shown + "\""), std::string::npos)
        << shown << " in " << run.err;
  }

  run = RunTamrisk({"data", "folders", "1"}, dir.Path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(ReadFile(dir / "folders.lst"), ":OK\r\n\r\n");
  EXPECT_EQ(run.err,
            "tamrisk: skipped \"data\\\\bad\\rdir\": a list file cannot hold CR, LF, \"|\" or "
            "\"\\\" in a name\r\n");
}

TEST_F(EndToEndTree, MissingAndEmptyFoldersGiveTheClosingLineOnly) {
  fs::create_directories(dir / "empty");
  for (const char* folder : {"missing", "empty"}) {
    for (const char* mode : {"0", "1"}) {
      const TProcessResult run = RunTamrisk({folder, "pak", mode}, dir.Path());
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out + run.err, "");
      EXPECT_EQ(ReadFile(dir / "pak.lst"), "\r\n");
    }
  }
}

TEST_F(EndToEndTree, AListThatCannotBeWrittenIsReportedAndTheEarlierOneKept) {
  WriteFile(Data() / "a.txt");
  WriteFile(dir / "ro.lst", "earlier");
  fs::permissions(dir / "ro.lst", fs::perms::owner_read | fs::perms::group_read);
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"data", "nope\\pak"}, "nope\\pak.lst: File not found"},
      {{"missing", "nope\\pak"}, "nope\\pak.lst: File not found"},
      {{"data", "ro"}, "ro.lst: File access denied"},
      {{"data", "Data"}, "data.lst: File access denied"},  // a folder of that name, in any case
      {{"data", std::string(256, 'n')},
       "List file name is 260 bytes long; at most 259 are allowed"},
  };
  fs::create_directories(dir / "DATA.lst");
  for (const auto& c : cases) {
    const TProcessResult run = RunTamrisk(c.args, dir.Path());
    EXPECT_EQ(run.status, 1) << c.message;
    EXPECT_EQ(run.out, "");
    ExpectReport(run.err, c.message);
  }
  EXPECT_EQ(ReadFile(dir / "ro.lst"), "earlier");
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"DATA.lst", "Data", "ro.lst"}));
}

TEST_F(EndToEndTree, AFullDiskIsReportedAndTheEarlierListKept) {
  const fs::path small = dir / "small";
  fs::create_directories(small);
  if (geteuid() != 0 || mount("tamrisk-test", small.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "needs root to mount a small tmpfs";
  }
  WriteFile(small / "pak.lst", "earlier");
  for (int i = 0; i < 2000; ++i) {
    WriteFile(Data() / ("a_rather_long_resource_file_name_number_" + std::to_string(i) + ".txt"));
  }
  const TProcessResult run = RunTamrisk({"data", "small\\pak"}, dir.Path());
  const std::string after = ReadFile(small / "pak.lst");
  const auto names = Names(small);
  umount(small.c_str());
  EXPECT_EQ(run.status, 1);
  ExpectReport(run.err, "small\\pak.lst: Disk full");
  EXPECT_EQ(after, "earlier");
  EXPECT_EQ(names, std::vector<std::string>{"pak.lst"});
}

}  // namespace
}  // namespace tamrisk::testing
