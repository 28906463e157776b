#pragma once

// Running the tamrisk binary under resource limits (setrlimit) or as another user, for POSIX
// end-to-end tests.

#include <sys/resource.h>
#include <sys/types.h>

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

// A user and group to run as, with no supplementary groups.
struct TUser {
  uid_t uid;
  gid_t gid;
};

// The user nobody, for runs without privilege started by root.
inline constexpr TUser kNobody{65534, 65534};

// RunTamrisk as `user` (which needs root), with an empty standard input.
TProcessResult RunTamriskAs(const TUser& user, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd);

}  // namespace tamrisk::testing
