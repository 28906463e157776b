// End-to-end runs whose expectations hold on POSIX systems only: links, names that Windows
// cannot hold, letter case, the exact reasons of the system, closed standard streams, and the
// longest names and paths the system allows.

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>

#include "support/end_to_end.h"
#include "support/posix/end_to_end_fixture.h"
#include "support/posix/failing_run.h"
#include "support/posix/limits.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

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

// A link whose target cannot be looked at (its folder refuses the user, the link is in a loop,
// or the system refuses the look) is taken for a file, as before, with one warning that names it
// and says why: in flat mode it is listed as a file, in folder mode it gives no section. The run
// goes on and ends with status 0. A dangling link says nothing.
TEST_F(PosixEndToEnd, ALinkWhoseTargetCannotBeLookedAtIsTakenForAFileWithAWarning) {
  WriteFile(Data() / "top.txt");
  WriteFile(Data() / "maps" / "a.txt");
  WriteFile(dir / "locked" / "sounds" / "s.wav");
  WriteFile(dir / "open" / "sounds" / "s.wav");
  // Nobody may enter the scratch folders, write the list beside them, and not enter `locked`.
  for (const fs::path& folder : {dir.Path(), Data(), Data() / "maps", dir / "open"}) {
    chmod(folder.c_str(), folder == dir.Path() ? 0777 : 0755);
  }
  chmod((dir / "locked").c_str(), 0);
  const fs::path link = Data() / "sounds.wav";
  const struct {
    std::string what;
    std::string target;  // of the link
    std::string fail;    // the look that the preloaded library refuses; empty for a real one
    std::string why;
  } cases[] = {
      {"a folder that refuses the user", "../locked/sounds", "", "Permission denied"},
      {"a loop", "sounds.wav", "", "Too many levels of symbolic links"},
      {"a look refused", "../open/sounds", "fstatat:1:EACCES", "Permission denied"},
      {"a look not permitted", "../open/sounds", "fstatat:1:EPERM", "Operation not permitted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.fail.empty() && !kShimLoads) {
      continue;
    }
    fs::remove(link);
    fs::create_directory_symlink(c.target, link);
    const std::string warning =
        "tamrisk: cannot tell whether \"data\\\\sounds.wav\" is a folder: " + c.why +
        "; taken for a file\r\n";
    const struct {
      std::vector<std::string> args;
      std::string list;
    } modes[] = {
        {{"data", "flat"},
         ":TEXT\r\ndata\\top.txt|TOP\r\n:SOUNDS\r\ndata\\sounds.wav|SOUNDS\r\n\r\n"},
        {{"data", "folders", "1"}, ":MAPS\r\ndata\\maps\\a.txt|A\r\n\r\n"},
    };
    for (const auto& mode : modes) {
      SCOPED_TRACE(mode.args[1]);
      const TProcessResult run = !c.fail.empty() ? RunWithFailingCall(mode.args, dir.Path(), c.fail)
                                 : geteuid() == 0 ? RunTamriskAs(kNobody, mode.args, dir.Path())
                                                  : RunTamrisk(mode.args, dir.Path());
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, warning);
      EXPECT_EQ(ReadFile(dir / (mode.args[1] + ".lst")), mode.list);
    }
  }
  // Dangling, the link leads to no folder: it is a file without a word.
  fs::remove(link);
  fs::create_directory_symlink("../nowhere", link);
  const TProcessResult run = RunTamrisk({"data", "flat"}, dir.Path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(ReadFile(dir / "flat.lst"),
            ":TEXT\r\ndata\\top.txt|TOP\r\n:SOUNDS\r\ndata\\sounds.wav|SOUNDS\r\n\r\n");
  chmod((dir / "locked").c_str(), 0755);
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

// Started without its standard streams, the process gives none of their numbers to the list
// file: the warning about a folder it cannot list, written to a closed standard error, never
// lands in the list, be it a new file or one written in place.
TEST_F(PosixEndToEnd, ClosedStandardStreamsKeepWarningsOutOfTheList) {
  for (const bool inPlace : {false, true}) {
    for (const std::string closing : {"2>&-", "<&- >&- 2>&-"}) {
      SCOPED_TRACE(closing + (inPlace ? ", in place" : ", a new file"));
      if (inPlace) {
        WriteFile(dir / "pak.lst", "earlier");
        fs::create_hard_link(dir / "pak.lst", dir / "other.lst");
      }
      const TProcessResult run =
          RunProcess("sh", {"-c", "exec \"$0\" nope pak " + closing, TAMRISK_BINARY}, dir.Path());
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(ReadFile(dir / "pak.lst"), "\r\n");
      fs::remove(dir / "pak.lst");
      fs::remove(dir / "other.lst");
    }
  }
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

TEST_F(PosixEndToEnd, LongestNamesFifosAndDevicesAreListedByNameAndNeverOpened) {
  const std::string longest = std::string(251, 'n') + ".txt";  // 255 bytes, the system's limit
  WriteFile(Data() / longest);
  ASSERT_EQ(mkfifo((Data() / "pipe.txt").c_str(), 0644), 0);  // opening it would block
  const bool device = mknod((Data() / "null.wav").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  fs::create_directories(Data() / std::string(255, 'd'));
  WriteFile(Data() / std::string(255, 'd') / longest);

  TProcessResult run = RunTamrisk({"data", "flat"}, dir.Path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(
      ReadFile(dir / "flat.lst"),
      ":TEXT\r\n" +
          EntryLines(Data(), "data\\", {{longest, std::string(16, 'N')}, {"pipe.txt", "PIPE"}}) +
          (device ? ":SOUNDS\r\ndata\\null.wav|NULL\r\n" : "") + "\r\n");

  run = RunTamrisk({"data", "folders", "1"}, dir.Path());
  EXPECT_EQ(run.status, 0);
  std::string expected(":");
  expected.append(16, 'D').append("\r\n");
  expected.append("data\\").append(255, 'd').append("\\").append(longest);
  expected.append("|").append(16, 'N').append("\r\n\r\n");
  EXPECT_EQ(ReadFile(dir / "folders.lst"), expected);
}

TEST_F(PosixEndToEnd, PathsNearTheSystemsLimitAreListedAndLongerOnesGiveNothing) {
  // Fifteen folders of 250 bytes: the deepest folder's path is about 3,800 bytes long.
  std::string folder = "data";
  fs::path path = dir / "data";
  for (int i = 0; i < 15; ++i) {
    const std::string part(250, static_cast<char>('a' + i));
    folder += "\\" + part;
    path /= part;
  }
  WriteFile(path / "deep.txt");
  TProcessResult run = RunTamrisk({folder, "deep"}, dir.Path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "deep.lst"), ":TEXT\r\n" + folder + "\\deep.txt|DEEP\r\n\r\n");

  // Past the system's limit of 4,096 bytes the folder cannot be opened: it gives nothing.
  run = RunTamrisk({folder + "\\" + std::string(250, 'z') + "\\" + std::string(250, 'y'), "over"},
                   dir.Path());
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(dir / "over.lst"), "\r\n");
}

}  // namespace
}  // namespace tamrisk::testing
