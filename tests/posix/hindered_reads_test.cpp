// End-to-end runs in which the preloaded library (tests/support/posix/fail_shim.c) fails one
// open of a folder, look at a link or read of a folder, over a tree with entries of every kind:
// each run gives the whole list, lists a refused folder as nothing with a warning, or fails with
// the system's reason and keeps the earlier list.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/end_to_end.h"
#include "support/posix/end_to_end_fixture.h"
#include "support/posix/failing_run.h"
#include "support/posix/one_reader.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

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
      // A first read that gave only "." and ".." gave no entries (so /proc/1/map_files reads).
      {{"empty", "pak"},
       "getdents64:2:EACCES",
       "\r\n",
       "tamrisk: cannot list \"empty\\\\\": Permission denied\r\n"},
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
  fs::create_directory(dir / "empty");
  const TOneReader oneReader;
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

}  // namespace
}  // namespace tamrisk::testing
