#pragma once

// Runs of tamrisk whose folders are each read by one reader, for tests that count the reads of a
// folder to fail the one they mean.

#include <sched.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace tamrisk::testing {

// The n-th read of a folder in the process is one given folder's only with one reader: under a
// soft limit of 63 descriptors, which the runs inherit while this lives, the search starts one;
// and on one processor, which they inherit too, it reads no folder in a few ranges.
class TOneReader {
 public:
  TOneReader() {
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &before_), 0);
    rlimit one = before_;
    one.rlim_cur = std::min<rlim_t>(before_.rlim_cur, 63);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &one), 0);
    EXPECT_EQ(sched_getaffinity(0, sizeof processors_, &processors_), 0);
    cpu_set_t first;
    CPU_ZERO(&first);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &processors_)) {
        CPU_SET(cpu, &first);
        break;
      }
    }
    EXPECT_EQ(sched_setaffinity(0, sizeof first, &first), 0);
  }
  ~TOneReader() {
    setrlimit(RLIMIT_NOFILE, &before_);
    sched_setaffinity(0, sizeof processors_, &processors_);
  }
  TOneReader(const TOneReader&) = delete;
  TOneReader& operator=(const TOneReader&) = delete;

 private:
  rlimit before_{};
  cpu_set_t processors_{};
};

}  // namespace tamrisk::testing
