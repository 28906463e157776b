// End-to-end runs on the failure report's address: the place in the program that raised it.

#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "support/end_to_end.h"
#include "support/posix/end_to_end_fixture.h"
#include "support/posix/failing_run.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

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
      {"failed read", "getdents64", {"data", "pak"}, "data\\", "TDirListing::Collect"},
      {"failed commit", "fsync", {"data", "pak"}, "pak.lst", "FinishListFile"},
  };
  std::map<std::uintptr_t, std::string> seen;  // reported offset -> the failure that showed it
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.call.empty() && !kShimLoads) {
      continue;
    }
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
