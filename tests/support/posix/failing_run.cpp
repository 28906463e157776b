/*
 * Runs tamrisk under the shim by changing the test process's own environment around the run, and
 * counts calls through such a run, reading the number from a file the shim writes at exit.
 */
#include "support/posix/failing_run.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_folder.h"

namespace tamrisk::testing {

TProcessResult RunWithShim(const std::vector<std::string>& args, const std::filesystem::path& cwd,
                           const std::vector<std::pair<std::string, std::string>>& env) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  // Copied before the setenv below, which may invalidate the pointer; after that, asan only tells
  // an unset variable from an empty one.
  const std::string asanBefore = asan == nullptr ? "" : asan;
  setenv("LD_PRELOAD", TAMRISK_FAIL_SHIM, 1);
  for (const auto& [name, value] : env) {
    setenv(name.c_str(), value.c_str(), 1);
  }
  // The sanitizer's runtime would insist on coming first among the preloaded libraries.
  setenv("ASAN_OPTIONS", (asanBefore + ":verify_asan_link_order=0").c_str(), 1);
  TProcessResult run = RunTamrisk(args, cwd);
  unsetenv("LD_PRELOAD");
  for (const auto& [name, value] : env) {
    unsetenv(name.c_str());
  }
  if (asan == nullptr) {
    unsetenv("ASAN_OPTIONS");
  } else {
    setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
  }
  return run;
}

int CallsMade(const std::vector<std::string>& args, const std::filesystem::path& cwd,
              const std::string& name) {
  TTempFolder counts;
  // The shim numbers calls from 1, so number 0 fails none: with "fsync:0" the first fsync compares
  // 1 with 0 and goes ahead, but is counted.
  const TProcessResult run = RunWithFailingCall(args, cwd, name + ":0", counts / "count");
  EXPECT_EQ(run.status, 0) << run.err;
  return std::stoi(ReadFile(counts / "count"));
}

}  // namespace tamrisk::testing
