#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tamrisk::testing {

// What a finished process left.
struct TProcessResult {
  int status = -1;  // exit status; -1 when it ended by a signal
  int signal = 0;   // the signal that ended it, 0 for none
  std::string out;  // all it wrote to the standard output
  std::string err;  // all it wrote to the standard error
};

// Runs the program `program` with the arguments `args` (its own name not among them) in the
// folder `cwd`, with `input` as its standard input (a closed one when there is none), and
// waits for it to end.
TProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd,
                          const std::optional<std::string>& input = std::string());

// Runs the tamrisk binary of this build the same way. Where the environment variable
// TAMRISK_VALGRIND is set (POSIX only), it runs under valgrind's memcheck, and an error or a
// leak found there makes the exit status 99, with valgrind's log appended to `err`.
TProcessResult RunTamrisk(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                          const std::optional<std::string>& input = std::string());

// True when the tests run on Wine rather than on Windows or a POSIX system.
bool UnderWine();

}  // namespace tamrisk::testing
