// End-to-end runs whose expectations hold on POSIX systems only: links, names that Windows
// cannot hold, letter case, the exact reasons of the system, and a real full disk.

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/end_to_end.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

class PosixEndToEnd : public ::testing::Test {
 protected:
  fs::path Data() const { return dir / "Data"; }
  TTempDir dir;
};

TEST_F(PosixEndToEnd, LinksCountAsWhatTheyLeadToAndBytesAbove0x7FPass) {
  WriteFile(Data() / "Intro.txt");
  WriteFile(Data() / "x.txtx");
  WriteFile(Data() / "caf\xC3\xA9.wav");
  fs::create_directories(Data() / "old.txt");
  fs::create_directory_symlink("old.txt", Data() / "dirlink.wav");
  fs::create_symlink("Intro.txt", Data() / "filelink.txt");
  fs::create_symlink("nowhere", Data() / "dangling.tga");
  WriteFile(Data() / "maps/e1.txt");
  fs::create_directory_symlink("maps", Data() / "linked");

  TProcessResult run = RunTamrisk({"DATA", "flat"}, dir.Path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(
      ReadFile(dir / "flat.lst"),
      ":TEXT\r\n" +
          EntryLines(Data(), "data\\", {{"Intro.txt", "INTRO"}, {"filelink.txt", "FILELINK"}}) +
          ":SOUNDS\r\ndata\\caf\xC3\xA9.wav|CAF\xC3\xA9\r\n:TEXTURES\r\n"
          "data\\dangling.tga|DANGLING\r\n\r\n");

  run = RunTamrisk({"DATA", "folders", "1"}, dir.Path());
  EXPECT_EQ(run.status, 0);
  const std::map<std::string, std::string> sections = {
      {"old.txt", ":OLD\r\n"},
      {"dirlink.wav", ":DIRLINK\r\n"},
      {"maps", ":MAPS\r\ndata\\maps\\e1.txt|E1\r\n"},
      {"linked", ":LINKED\r\ndata\\linked\\e1.txt|E1\r\n"},
  };
  const std::string expected = InSystemOrder(Data(), sections);
  EXPECT_EQ(ReadFile(dir / "folders.lst"), expected + "\r\n");
}

TEST_F(PosixEndToEnd, NamesTheListCannotHoldAreLeftOutWithAWarning) {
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

TEST_F(PosixEndToEnd, TheSystemsReasonIsReported) {
  WriteFile(Data() / "a.txt");
  WriteFile(dir / "Out" / "PAK.lst", "earlier");
  const TProcessResult missing = RunTamrisk({"data", "nope\\pak"}, dir.Path());
  EXPECT_EQ(missing.status, 1);
  ExpectReport(missing.err, "nope\\pak.lst: File not found");
  const TProcessResult file = RunTamrisk({"data", "data\\a.txt\\pak"}, dir.Path());
  EXPECT_EQ(file.status, 1);
  ExpectReport(file.err, "data\\a.txt\\pak.lst: Invalid filename");
  // A list file whose name differs only in letter case is the one replaced.
  EXPECT_EQ(RunTamrisk({"data", "out\\pak"}, dir.Path()).status, 0);
  EXPECT_EQ(Names(dir / "Out"), std::vector<std::string>{"PAK.lst"});
  EXPECT_EQ(ReadFile(dir / "Out" / "PAK.lst"), ":TEXT\r\ndata\\a.txt|A\r\n\r\n");
}

TEST_F(PosixEndToEnd, AFullDiskIsReportedAndTheEarlierListKept) {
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
