#pragma once

// Running the tamrisk binary under resource limits (setrlimit), for POSIX end-to-end tests.

#include <sys/resource.h>

#include "support/run_process.h"

namespace tamrisk::testing {

struct TLimit {
  int resource;  // RLIMIT_AS, RLIMIT_FSIZE, ...
  rlim_t value;  // both the soft and the hard limit
};

// RunTamrisk with `limits` set in the child before the program starts.
TProcessResult RunTamriskLimited(const std::vector<std::string>& args,
                                 const std::filesystem::path& cwd,
                                 const std::vector<TLimit>& limits,
                                 const std::optional<std::string>& input = std::string());

}  // namespace tamrisk::testing
