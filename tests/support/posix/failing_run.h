#pragma once

// Running the tamrisk binary with the preloaded library that fails its system calls
// (tests/support/posix/fail_shim.c), for POSIX end-to-end tests.

#include <string>
#include <utility>
#include <vector>

#include "support/run_process.h"

namespace tamrisk::testing {

// Whether the tamrisk binary loads the shim: a statically linked one loads no library.
inline constexpr bool kShimLoads =
#ifdef TAMRISK_STATIC
    false;
#else
    true;
#endif

// RunTamrisk with the shim preloaded and the environment variables `env` (name, value) set for
// it, such as {"TAMRISK_FAIL", "fsync:1"}.
TProcessResult RunWithShim(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                           const std::vector<std::pair<std::string, std::string>>& env);

// RunTamrisk with one call failing, as `fail` says to the shim ("name:n", the n-th call of
// `name` failing with EIO, or "name:n:ERRNO"); with `count` given, the number of calls of
// `name` made is written to that file.
inline TProcessResult RunWithFailingCall(const std::vector<std::string>& args,
                                         const std::filesystem::path& cwd, const std::string& fail,
                                         const std::filesystem::path& count = {}) {
  std::vector<std::pair<std::string, std::string>> env = {{"TAMRISK_FAIL", fail}};
  if (!count.empty()) {
    env.emplace_back("TAMRISK_FAIL_COUNT", count.string());
  }
  return RunWithShim(args, cwd, env);
}

// The number of calls of `name` (a name the shim knows) that an unhindered run of `args` in
// `cwd` makes.
int CallsMade(const std::vector<std::string>& args, const std::filesystem::path& cwd,
              const std::string& name);

}  // namespace tamrisk::testing
