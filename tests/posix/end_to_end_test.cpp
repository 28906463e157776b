// End-to-end runs whose expectations hold on POSIX systems only: links, names that Windows
// cannot hold, letter case, the exact reasons of the system, and a real full disk.

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "support/end_to_end.h"
#include "support/posix/failing_run.h"
#include "support/posix/limits.h"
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

// The number of calls of `name` (a name the preloaded library knows) that an unhindered run
// makes.
int CallsMade(const std::vector<std::string>& args, const fs::path& cwd, const std::string& name) {
  TTempDir counts;
  const TProcessResult run = RunWithFailingCall(args, cwd, name + ":0", counts / "count");
  EXPECT_EQ(run.status, 0) << run.err;
  return std::stoi(ReadFile(counts / "count"));
}

// A read of a folder that fails midway, on the program's thread or on the one that reads
// ahead, and a list that cannot be made safe on disk or put in place: the run fails with the
// system's reason, and the earlier list stays as it was with nothing beside it.
TEST_F(PosixEndToEnd, AFailedReadOrCommitFailsTheRunAndKeepsTheEarlierList) {
#ifdef TAMRISK_STATIC
  GTEST_SKIP() << "a statically linked tamrisk loads no preloaded library";
#endif
  for (int i = 0; i < 3000; ++i) {
    WriteFile(Data() / ("file" + std::to_string(i) + ".txt"));
  }
  WriteFile(Data() / "sub/a.txt");
  WriteFile(Data() / "sub/b.wav");
  // A second subfolder, so that the first is read ahead rather than by its search.
  WriteFile(Data() / "sub2/c.tga");
  std::string firstSub;  // the subfolder the system lists first, the first read ahead
  for (const auto& entry : fs::directory_iterator(Data())) {
    if (entry.is_directory() && firstSub.empty()) {
      firstSub = entry.path().filename().string();
    }
  }
  const struct {
    std::vector<std::string> args;
    std::string call;
    int n;
    std::string subject;
  } cases[] = {
      {{"data", "pak"}, "getdents64", 2, "data\\"},       // a folder its search reads, midway
      {{"data", "pak", "1"}, "getdents64", 2, "data\\"},  // the search's own read
      {{"data", "pak", "1"}, "getdents64", 3, "data\\" + firstSub + "\\"},  // read ahead
      {{"data", "pak"}, "fsync", 1, "pak.lst"},
      {{"data", "pak"}, "rename", 1, "pak.lst"},
      {{"data", "pak"}, "linkat", 1, "pak.lst"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call + " " + std::to_string(c.n) + " " + c.args.back());
    WriteFile(dir / "pak.lst", "earlier");
    const TProcessResult run =
        RunWithFailingCall(c.args, dir.Path(), c.call + ":" + std::to_string(c.n));
    EXPECT_EQ(run.status, 1);
    ExpectReport(run.err, c.subject + ": I/O error 5: Input/output error");
    EXPECT_EQ(ReadFile(dir / "pak.lst"), "earlier");
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"Data", "pak.lst"}));
  }
  // Without a list to replace, a failed link leaves none.
  fs::remove(dir / "pak.lst");
  const TProcessResult run = RunWithFailingCall({"data", "pak"}, dir.Path(), "linkat:1");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"Data"});
}

// Runs that the preloaded library hinders, over a tree with entries of every kind: Data (found
// in another letter case) holds subfolders whose files stand beside links to a folder, to a
// file and to nowhere, and a link to one of those subfolders; big, a folder large enough to be
// read ahead, holds such links among its files.
class PosixHinderedRuns : public PosixEndToEnd {
 protected:
  void SetUp() override {
#ifdef TAMRISK_STATIC
    GTEST_SKIP() << "a statically linked tamrisk loads no preloaded library";
#endif
    WriteFile(dir / "elsewhere" / "x.txt");
    for (const char* sub : {"s1", "s2", "s3"}) {
      AddLinks(Data() / sub, "dirlink.txt", "../../elsewhere");
      WriteFile(Data() / sub / "a.wav");
    }
    fs::create_directory_symlink("s1", Data() / "toplink.txt");
    WriteFile(Data() / "top.txt");
    AddLinks(Big(), "zlink.txt", "../elsewhere");
    // Read ahead from the start: a directory file of more than 1 MiB.
    struct stat info;
    for (int i = 0; i < 60000 && (stat(Big().c_str(), &info) != 0 || info.st_size <= 1 << 20);
         ++i) {
      WriteFile(Big() / (std::to_string(i) + std::string(240, 'x') + ".txt"));
    }
    ASSERT_GT(info.st_size, 1 << 20);
  }

  fs::path Big() const {
    return dir / "big";
  }

  // Runs `args` unhindered; returns the list, checked to hold links as what they lead to.
  std::string WholeList(const std::vector<std::string>& args) {
    const TProcessResult run = RunTamrisk(args, dir.Path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string list = ReadFile(dir / "pak.lst");
    const std::string folder = args.size() > 2 ? "data\\s1\\" : "big\\";
    for (const char* line :
         {"f.txt|F\r\n", "filelink.txt|FILELINK\r\n", "dangling.txt|DANGLING\r\n"}) {
      EXPECT_NE(list.find(folder + line), std::string::npos) << line << " in " << list;
    }
    if (args.size() > 2) {  // a link to a folder is a folder with a section of its own
      EXPECT_NE(list.find(":TOPLINK\r\ndata\\toplink.txt\\f.txt|F\r\n"), std::string::npos) << list;
    }
    EXPECT_EQ(list.find("dirlink"), std::string::npos) << list;
    EXPECT_EQ(list.find("zlink"), std::string::npos) << list;
    return list;
  }

 private:
  // Writes f.txt into `folder`, with links beside it: `dirLink` to the folder `target`,
  // filelink.txt to f.txt and dangling.txt to nowhere.
  static void AddLinks(const fs::path& folder, const char* dirLink, const char* target) {
    WriteFile(folder / "f.txt");
    fs::create_directory_symlink(target, folder / dirLink);
    fs::create_symlink("f.txt", folder / "filelink.txt");
    fs::create_symlink("nowhere", folder / "dangling.txt");
  }
};

// Whichever open of a folder, look at a link or read of a folder fails, for whatever reason of
// the system, a run gives the whole list, or fails with that reason and keeps the earlier
// list: a link to a folder never passes for a file, nor a failure for a folder not there.
TEST_F(PosixHinderedRuns, EveryRunGivesTheWholeListOrFailsWithTheReason) {
  const std::vector<std::string> modes[] = {{"data", "pak", "1"}, {"big", "pak"}};
  const struct {
    std::string call;
    std::string err;
    std::string words;  // in the report
  } failures[] = {
      {"open-folder", "EIO", "I/O error 5: Input/output error"},
      {"open-folder", "EMFILE", "Too many open files"},
      {"open-folder", "ENOMEM", "Out of memory"},
      {"fstatat", "EIO", "I/O error 5: Input/output error"},
      {"fstatat", "ENOMEM", "Out of memory"},
      {"getdents64", "EIO", "I/O error 5: Input/output error"},
  };
  for (const std::vector<std::string>& args : modes) {
    const std::string whole = WholeList(args);
    for (const auto& f : failures) {
      const int calls = CallsMade(args, dir.Path(), f.call);
      ASSERT_GT(calls, 0) << f.call;
      for (int n = 1; n <= calls + 1; ++n) {
        const std::string fail = f.call + ":" + std::to_string(n) + ":" + f.err;
        SCOPED_TRACE(args[0] + " " + fail);
        WriteFile(dir / "pak.lst", "earlier");
        const TProcessResult run = RunWithFailingCall(args, dir.Path(), fail);
        if (run.status == 0) {
          EXPECT_EQ(run.err, "");
          EXPECT_EQ(ReadFile(dir / "pak.lst"), whole);
        } else {
          EXPECT_EQ(run.status, 1);
          EXPECT_TRUE(run.err.starts_with("Exception E")) << run.err;
          EXPECT_TRUE(run.err.ends_with(f.words + ".\r\n\r\n")) << run.err;
          EXPECT_EQ(ReadFile(dir / "pak.lst"), "earlier");
        }
        EXPECT_EQ(Names(dir.Path()),
                  (std::vector<std::string>{"Data", "big", "elsewhere", "pak.lst"}));
      }
    }
  }
}

// A first read of a folder that is refused refuses the folder, as a refused open does: it lists
// nothing, with one warning, and a subfolder keeps its header. A refusal after entries came,
// or an I/O error, fails the run. So on the program's thread and on the one that reads ahead.
TEST_F(PosixHinderedRuns, ARefusedFirstReadListsNothingWithAWarning) {
  std::string first;  // the subfolder the system lists first, the first read ahead
  for (const std::string& name : SystemOrder(Data())) {
    if (first.empty() && fs::is_directory(Data() / name) && name != "." && name != "..") {
      first = name;
    }
  }
  const std::string subject = "data\\" + first + "\\";
  const std::string shown = "data\\\\" + first + "\\\\";
  // The whole list of folder mode, and the same without the entries of the first subfolder.
  const std::string whole = WholeList({"data", "pak", "1"});
  std::string withoutFirst;
  for (std::size_t at = 0, end; at < whole.size(); at = end) {
    end = whole.find("\r\n", at) + 2;
    if (whole.compare(at, subject.size(), subject) != 0) {
      withoutFirst.append(whole, at, end - at);
    }
  }
  ASSERT_LT(withoutFirst.size(), whole.size());
  const struct {
    std::vector<std::string> args;
    std::string fail;
    std::string list;  // with exit status 0; empty for a failure
    std::string err;   // the warning, or the report's message
  } cases[] = {
      // The search's own read of its folder.
      {{"data", "pak", "1"},
       "getdents64:1:EACCES",
       "\r\n",
       "tamrisk: cannot list \"data\\\\\": Permission denied\r\n"},
      {{"data\\s2", "pak"},
       "getdents64:1:EPERM",
       "\r\n",
       "tamrisk: cannot list \"data\\\\s2\\\\\": Operation not permitted\r\n"},
      {{"data", "pak", "1"}, "getdents64:1:EIO", "", "data\\: I/O error 5: Input/output error"},
      {{"data", "pak", "1"}, "getdents64:2:EACCES", "", "data\\: File access denied"},
      // The reader's.
      {{"data", "pak", "1"},
       "getdents64:3:EACCES",
       withoutFirst,
       "tamrisk: cannot list \"" + shown + "\": Permission denied\r\n"},
      {{"data", "pak", "1"}, "getdents64:4:EACCES", "", subject + ": File access denied"},
      {{"big", "pak"},
       "getdents64:1:EACCES",
       "\r\n",
       "tamrisk: cannot list \"big\\\\\": Permission denied\r\n"},
      {{"big", "pak"}, "getdents64:1:EIO", "", "big\\: I/O error 5: Input/output error"},
      {{"big", "pak"}, "getdents64:2:EACCES", "", "big\\: File access denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.fail);
    WriteFile(dir / "pak.lst", "earlier");
    const TProcessResult run = RunWithFailingCall(c.args, dir.Path(), c.fail);
    if (c.list.empty()) {
      EXPECT_EQ(run.status, 1);
      ExpectReport(run.err, c.err);
      EXPECT_EQ(ReadFile(dir / "pak.lst"), "earlier");
    } else {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, c.err);
      EXPECT_EQ(ReadFile(dir / "pak.lst"), c.list);
    }
  }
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
// report and exit status 1, is not killed, and leaves no file.
TEST_F(PosixEndToEnd, ResourceLimitsEndTheRunWithAReport) {
  // A list of 16.7 MB, which the process must hold whole: more than a limit of 20 MiB of
  // address space leaves room for, whether the program is linked dynamically or statically.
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
  const TProcessResult memory =
      RunTamriskLimited({"data", "big"}, dir.Path(), {{RLIMIT_AS, 20 << 20}});
  EXPECT_EQ(memory.status, 1);
  EXPECT_EQ(memory.err.substr(0, 32), "Exception EOutOfMemory in module");
  EXPECT_TRUE(memory.err.ends_with("\r\nOut of memory.\r\n\r\n")) << memory.err;
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"Data"});
  // Without the limits, the same list is written whole.
  EXPECT_EQ(RunTamrisk({"data", "big"}, dir.Path()).status, 0);
  // ":TEXT", then "data\\", the 255-byte name, "|" and 16 bytes of name on each line.
  EXPECT_EQ(fs::file_size(dir / "big.lst"), 7 + kFiles * (5u + 255 + 1 + 16 + 2) + 2);
#endif
}

// The offset that the first line of the failure report `report` shows, 0 when it shows none.
std::uintptr_t ReportedOffset(const std::string& report) {
  const std::regex at(" at ([0-9A-F]{8})\\.\r\n");
  std::smatch match;
  return std::regex_search(report, match, at) ? std::stoull(match[1], nullptr, 16) : 0;
}

// The function of the tamrisk binary at `offset` from the start of its image, as binutils'
// addr2line names it, with the functions inlined there and their lines where the binary has
// debugging information (a call inside IoCheck inlined into OpenListFile names both): empty
// when binutils are missing.
std::string FunctionAt(std::uintptr_t offset, const fs::path& cwd) {
  // addr2line takes the address as linked: the offset plus where the image starts in the
  // file's own view, 0 for a position-independent program.
  const TProcessResult symbols = RunProcess("nm", {TAMRISK_BINARY}, cwd);
  std::istringstream lines(symbols.out);
  std::uintptr_t start = 0;
  for (std::string address, kind, name; lines >> address >> kind >> name;) {
    if (name == "__executable_start") {
      start = std::stoull(address, nullptr, 16);
    }
  }
  std::ostringstream at;
  at << "0x" << std::hex << start + offset;
  const TProcessResult resolved =
      RunProcess("addr2line", {"-f", "-i", "-C", "-e", TAMRISK_BINARY, at.str()}, cwd);
  return symbols.status == 0 && resolved.status == 0 ? resolved.out : std::string();
}

// Each failure reports the place in the program that raised it: failures of different steps
// show different addresses, and each address lies in the function of its step.
TEST_F(PosixEndToEnd, AFailuresAddressIsTheFunctionThatRaisedIt) {
  WriteFile(Data() / "a.txt");
  const struct {
    std::string what;
    std::string call;  // the system call that the preloaded library fails, none when empty
    std::vector<std::string> args;
    std::string subject;
    std::string function;
  } cases[] = {
      {"standard output full", "", {}, "standard output", "ShowUsage"},
      {"missing output folder", "", {"data", "nope\\pak"}, "nope\\pak.lst", "OpenListFile"},
      {"failed read", "getdents64", {"data", "pak"}, "data\\", "TDirListing::Search"},
      {"failed commit", "fsync", {"data", "pak"}, "pak.lst", "FinishListFile"},
  };
  std::map<std::uintptr_t, std::string> seen;  // reported offset -> the failure that showed it
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
#ifdef TAMRISK_STATIC
    if (!c.call.empty()) {
      continue;  // a statically linked tamrisk loads no preloaded library
    }
#endif
    const TProcessResult run =
        c.args.empty()   ? RunProcess("/bin/sh", {"-c", "exec \"$0\" >/dev/full", TAMRISK_BINARY},
                                      dir.Path(), std::nullopt)
        : c.call.empty() ? RunTamrisk(c.args, dir.Path())
                         : RunWithFailingCall(c.args, dir.Path(), c.call + ":1");
    EXPECT_EQ(run.status, 1);
    ExpectReport(run.err, c.subject + ": ", true);
    const std::uintptr_t offset = ReportedOffset(run.err);
    EXPECT_NE(offset, 0u);
    const auto [earlier, added] = seen.emplace(offset, c.what);
    EXPECT_TRUE(added) << "the same address as " << earlier->second;
    const std::string function = FunctionAt(offset, dir.Path());
    if (!function.empty()) {
      EXPECT_NE(function.find(c.function), std::string::npos) << function;
    }
  }
}

}  // namespace
}  // namespace tamrisk::testing
