#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace tamrisk {

inline constexpr std::string_view kTitleLine = "-=|Vorlane Tamrisk v1.1 by Okrel|=-";
inline constexpr std::string_view kUsageLine =
    "SYNTAX: tamrisk <directory> <output> [<1> for recursive mode. setion name = folder name]";

// What a run reaches outside itself.
struct TSystem {
  platform::TConsole& console;
  platform::TDirSearch& search;
  platform::TFileSystem& files;
};

// The whole program: sets up the process, takes its arguments and runs the tool. Returns the
// exit status.
int Main(int argc, char** argv);

// One run of the tool on the arguments proper `args`. With a directory and an output name it
// writes the list file; without them it shows the title and usage lines and waits for one line
// of input. Returns 0 when the run completed (or showed the usage); a failure is reported on
// the standard error and gives 1, and then no list file has been created or changed, but for
// a list being written in place (see platform::TListOutput).
int RunTool(const std::vector<std::string>& args, const TSystem& system);

// The failure report: "Exception <class> in module <module> at <offset>.", CR LF, the
// message with a full stop added when it lacks one, CR LF, and an empty line. The offset is
// given as 8 upper-case hexadecimal digits.
//
// The offset of a failure is the place of the call that raised it, counted from the start of
// the program's image (platform::CodeOffset). Its function is the one that holds the address as
// linked: the offset plus the image's start in the program file's own view, which is 0 for a
// position-independent Linux program (the usual build), the address of __executable_start that
// `nm tamrisk` shows otherwise (0x400000 for the static build), and the image base 0x140000000
// for the Windows program. On Linux binutils' addr2line names it:
//   addr2line -f -i -C -e tamrisk 0x<start + offset>
// (-i adds the function that a check was inlined into where the program has debugging
// information: the last name given is the function that raised the failure). For tamrisk.exe,
// whose symbols addr2line does not read, it is the last symbol at or below that address in
// `x86_64-w64-mingw32-nm -C -n tamrisk.exe`.
std::string FailureReport(std::string_view className, std::string_view module,
                          std::uintptr_t offset, std::string_view message);

}  // namespace tamrisk
