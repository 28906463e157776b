/*
 * Runs the whole tool on fakes for the console, the folder search and the file system, then looks
 * at what those fakes recorded. A test sets up folders, input or a failure in a fake first, passes
 * it through RunFake into RunTool, and afterwards reads the exit status, the console text and the
 * committed files. The fakes keep their records and injected failures, so each run gets a new one.
 * The last test calls FailureReport directly, to pin down its text without a run.
 */
#include "tamrisk.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "listing/sections.h"
#include "support/console_text.h"
#include "support/fakes.h"

namespace tamrisk {
namespace {

using testing::kUsageOutput;
using testing::TFakeSystem;

int RunFake(TFakeSystem& fake, const std::vector<std::string>& args) {
  return RunTool(args, TSystem{fake.console, fake.search, fake.files});
}

// Checks that `report` is the failure report of `className` with the message `message`.
void ExpectReport(const std::string& report, std::string_view className, std::string_view message) {
  // The module name comes from the same call that ReportCurrentFailure uses, so the check holds
  // whatever the running test program is called.
  testing::ExpectFailureReport(report, platform::ModuleName(), className, message);
}

TEST(RunTool, UsagePathShowsTwoLinesWaitsForOneLineAndTouchesNoFile) {
  // The last two lists hold two arguments each and still end in the usage text: blanks alone don't
  // make a name, and a leading one leaves a name empty.
  const std::vector<std::vector<std::string>> argLists = {
      {},
      {"data"},
      {" data", "out"},
      {"data", "\t"},
  };
  for (const auto& args : argLists) {
    TFakeSystem fake;
    // The second line must still be there afterwards, which shows that the wait takes one line and
    // no more.
    fake.console.input = "abc\r\nnext line\n";
    EXPECT_EQ(RunFake(fake, args), 0);
    EXPECT_EQ(fake.console.out, kUsageOutput);
    EXPECT_EQ(fake.console.outAtRead, kUsageOutput);  // both lines shown before the wait
    EXPECT_EQ(fake.console.input, "next line\n");
    EXPECT_EQ(fake.console.err, "");
    EXPECT_TRUE(fake.search.scanned.empty());
    EXPECT_TRUE(fake.files.committed.empty());
  }
}

TEST(RunTool, ModeHoldingA1AnywhereChoosesFolderMode) {
  // The fake search's record of flat mode's one scan of "res": the folder, then every kind's
  // mask.
  std::string flatScan = "res\\";
  // The first mask follows "|" and later ones "+", so two masks m1 and m2 would give "res\|m1+m2".
  for (std::size_t i = 0; i < std::size(kFlatKinds); ++i) {
    flatScan.append(i == 0 ? "|" : "+").append(kFlatKinds[i].mask);
  }
  // Only the third argument is the mode: "10" and "x1" hold the digit, "one" doesn't, and a "1" in
  // fourth place changes nothing.
  const struct {
    std::vector<std::string> args;
    std::string firstScan;
  } cases[] = {
      {{"res", "out", "1"}, "res\\|*.*"},  {{"res", "out", "10"}, "res\\|*.*"},
      {{"res", "out", "x1"}, "res\\|*.*"}, {{"res", "out", "0"}, flatScan},
      {{"res", "out", "2"}, flatScan},     {{"res", "out", "one"}, flatScan},
      {{"res", "out"}, flatScan},          {{"res", "out", "2", "1"}, flatScan},
  };
  for (const auto& c : cases) {
    TFakeSystem fake;
    EXPECT_EQ(RunFake(fake, c.args), 0);
    // Stops here when nothing was scanned, as front() on an empty container is undefined.
    ASSERT_FALSE(fake.search.scanned.empty());
    EXPECT_EQ(fake.search.scanned.front(), c.firstScan);
  }
}

TEST(RunTool, WritesTheListUnderTheLowerCasedOutputName) {
  TFakeSystem fake;
  fake.search.folders["data\\"] = {{"Intro.txt"}, {"Boom.WAV"}};
  EXPECT_EQ(RunFake(fake, {"DATA", "Pak"}), 0);
  EXPECT_EQ(fake.files.committed["pak.lst"],
            ":TEXT\r\ndata\\Intro.txt|INTRO\r\n:SOUNDS\r\ndata\\Boom.WAV|BOOM\r\n\r\n");
  EXPECT_EQ(fake.console.out, "");
  EXPECT_EQ(fake.console.err, "");
}

TEST(RunTool, AMissingFolderGivesAListOfOnlyTheClosingLine) {
  TFakeSystem fake;
  EXPECT_EQ(RunFake(fake, {"nowhere", "pak"}), 0);
  EXPECT_EQ(fake.files.committed["pak.lst"], "\r\n");
}

// The offset that the failure report `report` shows.
std::string ReportedOffset(const std::string& report) {
  const std::size_t at = report.find(" at ");
  return at == std::string::npos ? std::string() : report.substr(at + 4, 8);
}

// Every failure that ends a run is reported as itself, exits 1 and leaves no list file. Its
// address is the place that raised it: the same for failures that one check raises, different
// for those of different steps, memory running out included.
TEST(RunTool, FailuresAreReportedAsThemselvesAndLeaveNoFile) {
  // Cases with the same `raisedBy` must report one address, and cases with different ones must
  // differ.
  const struct {
    std::string_view what;
    void (*inject)(TFakeSystem&);
    std::string_view className, message;
    std::string_view raisedBy;
  } cases[] = {
      {"create refused, empty list", [](TFakeSystem& f) { f.files.failCreate = kAccessDenied; },
       "EInOutError", "pak.lst: File access denied", "the open's check"},
      {"create refused, full list",
       [](TFakeSystem& f) {
         f.files.failCreate = kFileNotFound;
         f.search.folders["data\\"] = {{"a.txt"}};
       },
       "EInOutError", "pak.lst: File not found", "the open's check"},
      {"write fails",
       [](TFakeSystem& f) {
         // A failed write surfaces at the same check as a failed commit, so this case shares its
         // address with the next.
         f.files.failWriteAt = 1;
         f.files.failWrite = kDiskFull;
       },
       "EInOutError", "pak.lst: Disk full", "the commit's check"},
      {"commit fails", [](TFakeSystem& f) { f.files.failCommit = TIoCode{112}; }, "EInOutError",
       "pak.lst: I/O error 112", "the commit's check"},
      {"memory runs out while building", [](TFakeSystem& f) { f.search.runOutOfMemory = true; },
       "EOutOfMemory", "Out of memory", "the listing's catch"},
      {"memory runs out while opening", [](TFakeSystem& f) { f.files.runOutOfMemory = true; },
       "EOutOfMemory", "Out of memory", "the open's catch"},
      {"out of file descriptors", [](TFakeSystem& f) { f.search.failWith = kTooManyOpenFiles; },
       "EInOutError", "data\\: Too many open files", "the search"},
  };
  std::map<std::string_view, std::string> offsets;  // raisedBy -> the offset reported
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TFakeSystem fake;
    // Set before the injection, which may put files in this folder; the other way round would
    // empty it again.
    fake.search.folders["data\\"] = {};
    c.inject(fake);
    EXPECT_EQ(RunFake(fake, {"data", "pak"}), 1);
    ExpectReport(fake.console.err, c.className, c.message);
    EXPECT_TRUE(fake.files.committed.empty());
    EXPECT_EQ(fake.files.openFiles, 0);
    const std::string offset = ReportedOffset(fake.console.err);
    // The first case of a `raisedBy` stores its offset and matches itself; try_emplace keeps that
    // one, so later cases are compared with it.
    EXPECT_EQ(offsets.try_emplace(c.raisedBy, offset).first->second, offset);
  }
  std::set<std::string> distinct;
  for (const auto& [raisedBy, offset] : offsets) {
    EXPECT_TRUE(distinct.insert(offset).second) << raisedBy << " shares its address " << offset;
  }
}

TEST(RunTool, ConsoleFailuresOnTheUsagePathAreReported) {
  TFakeSystem fake;
  fake.console.failWrite = TIoCode{32};
  EXPECT_EQ(RunFake(fake, {}), 1);
  ExpectReport(fake.console.err, "EInOutError", "standard output: I/O error 32");

  // A new fake, as its writes must succeed for the run to get as far as the read.
  TFakeSystem reading;
  reading.console.failRead = TIoCode{21};
  EXPECT_EQ(RunFake(reading, {}), 1);
  EXPECT_EQ(reading.console.out, kUsageOutput);
  ExpectReport(reading.console.err, "EInOutError", "standard input: I/O error 21");
}

TEST(FailureReport, HasTheFixedShape) {
  EXPECT_EQ(FailureReport("EInOutError", "tamrisk", 0x1A2B, "I/O error 103"),
            "Exception EInOutError in module tamrisk at 00001A2B.\r\nI/O error 103.\r\n\r\n");
  EXPECT_EQ(FailureReport("EOutOfMemory", "x.exe", 0xFFFFFFFFull, "Out of memory."),
            "Exception EOutOfMemory in module x.exe at FFFFFFFF.\r\nOut of memory.\r\n\r\n");
  // An empty message gets no full stop, which leaves three line ends in a row: the heading's, the
  // message's and the empty line's.
  EXPECT_EQ(FailureReport("Exception", "t", 0, ""),
            "Exception Exception in module t at 00000000.\r\n\r\n\r\n");
}

}  // namespace
}  // namespace tamrisk
