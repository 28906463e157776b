#include "tamrisk.h"

#include <new>

#include "common/bytes.h"
#include "common/errors.h"
#include "common/string_list.h"
#include "console.h"
#include "listing/list_file.h"
#include "listing/sections.h"
#include "params.h"
#include "scan/dir_listing.h"

namespace tamrisk {

namespace {

void WriteConsoleLine(TProgramConsole& console, std::string_view text) {
  IoCheck(console.WriteOut(text), "standard output");
  IoCheck(console.WriteOut(kLineEnd), "standard output");
}

// A function of its own, never folded into the run, so that the address of a failure on the
// console names it.
[[gnu::noinline]] void ShowUsage(TProgramConsole& console) {
  WriteConsoleLine(console, kTitleLine);
  WriteConsoleLine(console, kUsageLine);
  // Both lines must be readable before the wait, whatever the output is.
  IoCheck(console.FlushOut(), "standard output");
  IoCheck(console.ReadLine(), "standard input");
}

int Run(const std::vector<std::string>& args, const TSystem& system, TProgramConsole& console) {
  TStringList dirs;
  TListFile listFile(system.files);
  TNameCheck names;
  std::string nameWarnings;
  try {
    const TParamRec params = SplitParams(JoinArgs(args));
    if (params.Directory.empty() || params.Output.empty()) {
      ShowUsage(console);
      return 0;
    }
    // The list file first, so that its lines can go to it as the folders are read: a new file
    // takes the name only once the list is whole.
    OpenListFile(listFile, params.Output);
    TDirListing listing(system.search, console);
    listing.LeaveOut(listFile.TemporaryName());
    if (params.Mode.find('1') != std::string::npos) {
      BuildFolderSections(listing, params.Directory, listFile, dirs, names);
    } else {
      BuildFlatSections(listing, params.Directory, listFile, names);
    }
    // Made before the commit, so that no failure comes after the list is in place.
    nameWarnings = names.Warnings();
  } catch (...) {
    // The failure itself is what gets reported; an unfinished list file just goes.
    CloseListFile(listFile);
    throw;
  }
  console.WriteErr(FinishListFile(listFile));
  console.WriteErr(nameWarnings);
  return 0;
}

// Reports the failure being handled on the standard error; returns the exit status 1. Call
// only from a catch block.
int ReportCurrentFailure(TProgramConsole& console) noexcept {
  std::string report;
  auto reportOf = [](const Exception& failure) {
    return FailureReport(failure.ClassName(), platform::ModuleName(),
                         platform::CodeOffset(failure.Address()), failure.Message());
  };
  try {
    try {
      throw;
    } catch (const Exception& failure) {
      report = reportOf(failure);
    } catch (const std::bad_alloc&) {
      // Every step that allocates more than a few bytes raises EOutOfMemory where it ran out;
      // what is left (the arguments, the driver's own) has no nearer place than this.
      report = reportOf(EOutOfMemory(CallSite()));
    } catch (const std::exception& failure) {
      report = reportOf(Exception("Exception", failure.what(), CallSite()));
    } catch (...) {
      report = reportOf(Exception("Exception", "Unknown failure", CallSite()));
    }
  } catch (...) {
    // Not even the report could be built (memory is gone): say what can be said without it.
    console.WriteErr("Exception EOutOfMemory.\r\nOut of memory.\r\n\r\n");
    return 1;
  }
  console.FlushOut();
  console.WriteErr(report);
  return 1;
}

}  // namespace

std::string FailureReport(std::string_view className, std::string_view module,
                          std::uintptr_t offset, std::string_view message) {
  std::string report = "Exception ";
  report.append(className).append(" in module ").append(module).append(" at ");
  AppendHex(report, offset, 8);
  report.append(".").append(kLineEnd);
  report.append(message);
  if (!message.empty() && message.back() != '.') {
    report += '.';
  }
  report.append(kLineEnd).append(kLineEnd);
  return report;
}

int RunTool(const std::vector<std::string>& args, const TSystem& system) {
  TProgramConsole console(system.console);
  try {
    return Run(args, system, console);
  } catch (...) {
    return ReportCurrentFailure(console);
  }
}

int Main(int argc, char** argv) {
  platform::StartProcess();
  const TSystem system{platform::ProcessConsole(), platform::DiskSearch(), platform::DiskFiles()};
  std::vector<std::string> args;
  try {
    args = platform::ProgramArguments(argc, argv);
  } catch (...) {
    TProgramConsole console(system.console);
    return ReportCurrentFailure(console);
  }
  return RunTool(args, system);
}

}  // namespace tamrisk
