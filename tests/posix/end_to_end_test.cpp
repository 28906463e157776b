// End-to-end runs whose expectations hold on POSIX systems only: links, names that Windows
// cannot hold, letter case, the exact reasons of the system, a real full disk, and the limits
// of descriptors, memory and file size.

#include <sys/mount.h>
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
#include "support/temp_dir.h"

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

// Reading ahead is only a hint: folder mode needs at most two descriptors more than flat mode,
// however many subfolders there are, and under that limit lists the same as without it. At the
// smallest limit at which it can work, a run may fail for want of descriptors, but never lists
// less or otherwise: a link to a folder among a subfolder's files is never listed as a file.
TEST_F(PosixEndToEnd, FolderModeWorksWithTwoDescriptorsMoreThanFlatMode) {
  WriteFile(dir / "elsewhere" / "x.txt");
  for (int i = 0; i < 200; ++i) {
    const fs::path sub = Data() / ("sub" + std::to_string(i));
    WriteFile(sub / "a.txt");
    WriteFile(sub / "b.wav");
    fs::create_directory_symlink("../../elsewhere", sub / "dirlink.txt");
    fs::create_symlink("a.txt", sub / "filelink.txt");
  }
  WriteFile(Data() / "top.txt");
  rlim_t flatNeed = 3;
  while (flatNeed < 64 &&
         RunTamriskLimited({"data", "flat"}, dir.Path(), {{RLIMIT_NOFILE, flatNeed}}).status != 0) {
    ++flatNeed;
  }
  ASSERT_LT(flatNeed, 64u);
  ASSERT_EQ(RunTamrisk({"data", "whole", "1"}, dir.Path()).status, 0);
  const std::string whole = ReadFile(dir / "whole.lst");
  ASSERT_NE(whole.find("data\\sub7\\filelink.txt|FILELINK\r\n"), std::string::npos);
  ASSERT_EQ(whole.find("dirlink"), std::string::npos);
  auto limitedRun = [&](rlim_t limit) {
    WriteFile(dir / "limited.lst", "earlier");
    return RunTamriskLimited({"data", "limited", "1"}, dir.Path(), {{RLIMIT_NOFILE, limit}});
  };
  for (int run = 0; run < 20; ++run) {
    const TProcessResult limited = limitedRun(flatNeed + 2);
    ASSERT_EQ(limited.status, 0) << "flat mode needs " << flatNeed << ": " << limited.err;
    ASSERT_EQ(ReadFile(dir / "limited.lst"), whole);
  }
  // The smallest limit at which one of a few runs works.
  rlim_t folderNeed = 3;
  auto worksAt = [&](rlim_t limit) {
    for (int run = 0; run < 5; ++run) {
      if (limitedRun(limit).status == 0) {
        return true;
      }
    }
    return false;
  };
  while (folderNeed < flatNeed + 2 && !worksAt(folderNeed)) {
    ++folderNeed;
  }
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' runtime looks at an object's dynamic type through a pipe of its own: left
  // no descriptor for it, it reports a fault of its own making. Leave it two.
  folderNeed += 2;
#endif
  for (int run = 0; run < 50; ++run) {
    SCOPED_TRACE("a limit of " + std::to_string(folderNeed) + ", run " + std::to_string(run));
    const TProcessResult limited = limitedRun(folderNeed);
    if (limited.status == 0) {
      ASSERT_EQ(ReadFile(dir / "limited.lst"), whole);
    } else {
      ASSERT_EQ(limited.status, 1);
      ASSERT_TRUE(limited.err.starts_with("Exception EInOutError")) << limited.err;
      ASSERT_TRUE(limited.err.ends_with(": Too many open files.\r\n\r\n")) << limited.err;
      ASSERT_EQ(ReadFile(dir / "limited.lst"), "earlier");
    }
  }
}

// A list too large for the memory or the file size the process may have: the run ends with a
// report and exit status 1, is not killed, and leaves no file, or the earlier list as it was.
TEST_F(PosixEndToEnd, ResourceLimitsEndTheRunWithAReport) {
  // A list of 16.7 MB. Written to a new file, its lines go to the disk as they are made, and
  // only its files' names (15 MB) wait for the check of names a packer cannot tell apart;
  // written in place it must be held whole besides: more than a limit of 36 MiB of address
  // space leaves room for, whether the program is linked dynamically or statically. (At 30 MiB
  // a new file's run failed now and then: its threads' stacks take address space too.)
  constexpr int kFiles = 60000;
  for (int i = 0; i < kFiles; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "%05d", i);
    WriteFile(Data() / (number + std::string(246, 'x') + ".txt"));
  }
  const TProcessResult fileSize =
      RunTamriskLimited({"data", "big"}, dir.Path(), {{RLIMIT_FSIZE, 100000}});
  EXPECT_EQ(fileSize.signal, 0);
  EXPECT_EQ(fileSize.status, 1);
  ExpectReport(fileSize.err, "big.lst: Disk full");
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"Data"});

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory cannot live under a limit of address space";
#else
  if (std::getenv("TAMRISK_VALGRIND") != nullptr) {
    GTEST_SKIP() << "valgrind cannot run under a limit of address space";
  }
  // A list of two links is written in place.
  WriteFile(dir / "big.lst", "old");
  fs::create_hard_link(dir / "big.lst", dir / "other.lst");
  const TProcessResult memory =
      RunTamriskLimited({"data", "big"}, dir.Path(), {{RLIMIT_AS, 36 << 20}});
  EXPECT_EQ(memory.status, 1);
  EXPECT_EQ(memory.err.substr(0, 32), "Exception EOutOfMemory in module");
  EXPECT_TRUE(memory.err.ends_with("\r\nOut of memory.\r\n\r\n")) << memory.err;
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"Data", "big.lst", "other.lst"}));
  EXPECT_EQ(ReadFile(dir / "big.lst"), "old");
  // A new file takes the list as it is made, under the same limit.
  fs::remove(dir / "other.lst");
  EXPECT_EQ(RunTamriskLimited({"data", "big"}, dir.Path(), {{RLIMIT_AS, 36 << 20}}).status, 0);
  fs::remove(dir / "big.lst");
  // Without the limits, the same list is written whole.
  EXPECT_EQ(RunTamrisk({"data", "big"}, dir.Path()).status, 0);
  // ":TEXT", then "data\\", the 255-byte name, "|" and 16 bytes of name on each line.
  EXPECT_EQ(fs::file_size(dir / "big.lst"), 7 + kFiles * (5u + 255 + 1 + 16 + 2) + 2);
#endif
}

}  // namespace
}  // namespace tamrisk::testing
