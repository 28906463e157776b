#pragma once

// Running the tamrisk binary with the preloaded library that fails its system calls
// (tests/support/posix/fail_shim.c), for POSIX end-to-end tests.

#include <string>
#include <utility>
#include <vector>

#include "support/run_process.h"

namespace tamrisk::testing {

// RunTamrisk with the shim preloaded and the environment variables `env` (name, value) set for
// it, such as {"TAMRISK_FAIL", "fsync:1"}.
TProcessResult RunWithShim(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                           const std::vector<std::pair<std::string, std::string>>& env);

// RunTamrisk with the `n`th call of the system call `name` failing with EIO.
inline TProcessResult RunWithFailingCall(const std::vector<std::string>& args,
                                         const std::filesystem::path& cwd, const std::string& name,
                                         int n) {
  return RunWithShim(args, cwd, {{"TAMRISK_FAIL", name + ":" + std::to_string(n)}});
}

}  // namespace tamrisk::testing
