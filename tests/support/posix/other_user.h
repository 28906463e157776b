#pragma once

// Acting as another user in tests that root runs: a child process that plants what tamrisk must
// not trust, once, or over and over while tamrisk runs.

#include <sys/types.h>
#include <unistd.h>

#include <functional>

#include "support/posix/limits.h"

namespace tamrisk::testing {

// Whether the tests run as root, who may act as other users.
inline bool Privileged() {
  return geteuid() == 0;
}

// Makes the calling process `user`, without supplementary groups. Returns false when the
// system refuses.
bool BecomeUser(const TUser& user);

// Runs `body` in a child process as `user` and waits for it. Returns what body returned (0 to
// 255), or -1 when the child could not become the user or did not end by itself.
int RunAs(const TUser& user, const std::function<int()>& body);

// A child process that runs `body` as `user` while the test goes on, such as one that swaps
// what stands at a name for as long as tamrisk runs. It is killed and waited for by Stop or at
// the latest when it goes; it also ends when the test process does, and after kMaxSeconds
// whatever body does, so that a test that loses it leaves nothing running.
class TAdversary {
 public:
  static constexpr unsigned kMaxSeconds = 120;

  TAdversary(const TUser& user, std::function<void()> body);
  ~TAdversary() { Stop(); }
  TAdversary(const TAdversary&) = delete;
  TAdversary& operator=(const TAdversary&) = delete;

  // Kills the child and waits for it; returns false when it had already ended by itself, that
  // is when it could not become the user or body gave up early.
  bool Stop();

 private:
  pid_t pid_ = -1;
};

}  // namespace tamrisk::testing
