// End-to-end runs on the failure report's address: the place in the program that raised it.

#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "support/end_to_end.h"
#include "support/posix/end_to_end_fixture.h"
#include "support/posix/failing_run.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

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
// show different addresses, and each address lies in the function of its step. Memory that runs
// out is reported where it ran out, not where the report is made: the function whose allocation
// failed.
TEST_F(PosixEndToEnd, AFailuresAddressIsTheFunctionThatRaisedIt) {
  WriteFile(Data() / "a.txt");
  // A list of more than the first MiB, which a second thread writes, from a folder small enough
  // to be read by the search's own thread: its path makes the lines long.
  const std::string deep(200, 'd');
  for (int i = 0; i < 5000; ++i) {
    WriteFile(dir / deep / (std::to_string(i) + ".txt"));
  }
  const struct {
    std::string what;
    // What the preloaded library fails, "call:n" or "call:n:ERRNO"; n "last" is the last such
    // call of an unhindered run. Nothing when empty.
    std::string fail;
    std::vector<std::string> args;
    std::string subject;  // of an EInOutError; empty for memory running out
    std::string function;
  } cases[] = {
      {"standard output full", "", {}, "standard output", "ShowUsage"},
      {"missing output folder", "", {"data", "nope\\pak"}, "nope\\pak.lst", "OpenListFile"},
      {"failed read", "getdents64:1", {"data", "pak"}, "data\\", "TDirListing::Collect"},
      {"failed commit", "fsync:1", {"data", "pak"}, "pak.lst", "FinishListFile"},
      // A run's first large block holds the listing's plan, its second is the search's buffer.
      {"no memory for a list",
       "large-block:1:ENOMEM",
       {"data", "pak"},
       "",
       "TStringList::NewLineSlowly"},
      {"no memory for the search",
       "large-block:2:ENOMEM",
       {"data", "pak"},
       "",
       "TPosixDirSearch::Scan"},
      {"no memory for the writer",
       "large-block:last:ENOMEM",
       {deep, "pak"},
       "",
       "TBackgroundWriter::TBackgroundWriter"},
  };
  std::map<std::uintptr_t, std::string> seen;  // reported offset -> the failure that showed it
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.fail.empty() && !kShimLoads) {
      continue;
    }
    std::string fail = c.fail;
    if (const std::size_t last = fail.find(":last"); last != std::string::npos) {
      const std::string call = fail.substr(0, last);
      fail.replace(last + 1, 4, std::to_string(CallsMade(c.args, dir.Path(), call)));
    }
    const TProcessResult run =
        c.args.empty() ? RunProcess("/bin/sh", {"-c", "exec \"$0\" >/dev/full", TAMRISK_BINARY},
                                    dir.Path(), std::nullopt)
        : fail.empty() ? RunTamrisk(c.args, dir.Path())
                       : RunWithFailingCall(c.args, dir.Path(), fail);
    EXPECT_EQ(run.status, 1);
    if (c.subject.empty()) {
      ExpectFailureReport(run.err, kBinaryModule, "EOutOfMemory", "Out of memory");
    } else {
      ExpectReport(run.err, c.subject + ": ", true);
    }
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
