#include "support/posix/other_user.h"

#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace tamrisk::testing {

bool BecomeUser(const TUser& user) {
  return setgroups(0, nullptr) == 0 && setgid(user.gid) == 0 && setuid(user.uid) == 0;
}

int RunAs(const TUser& user, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    _exit(BecomeUser(user) ? body() & 0xFF : 255);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) == 255) {
    return -1;
  }
  return WEXITSTATUS(status);
}

TAdversary::TAdversary(const TUser& user, std::function<void()> body) {
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Gone with the test process, or after its time, whichever comes first.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
      _exit(1);
    }
    alarm(kMaxSeconds);
    if (!BecomeUser(user)) {
      _exit(1);
    }
    body();
    _exit(0);
  }
}

bool TAdversary::Stop() {
  if (pid_ <= 0) {
    return false;
  }
  // How it ended tells whether it was still running: by the kill, or by itself before.
  kill(pid_, SIGKILL);
  int status = 0;
  const bool killed =
      waitpid(pid_, &status, 0) == pid_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  pid_ = -1;
  return killed;
}

}  // namespace tamrisk::testing
