#pragma once

// Runs of tamrisk whose folders are each read by one reader, for tests that count the reads of a
// folder to fail the one they mean.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace tamrisk::testing {

// The n-th read of a folder in the process is one given folder's only with one reader: under a
// soft limit of 63 descriptors, which the runs inherit while this lives, the search starts one,
// and so reads no folder in a few ranges either.
class TOneReader {
 public:
  TOneReader() {
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &before_), 0);
    rlimit one = before_;
    one.rlim_cur = std::min<rlim_t>(before_.rlim_cur, 63);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &one), 0);
  }
  ~TOneReader() { setrlimit(RLIMIT_NOFILE, &before_); }
  TOneReader(const TOneReader&) = delete;
  TOneReader& operator=(const TOneReader&) = delete;

 private:
  rlimit before_{};
};

}  // namespace tamrisk::testing
