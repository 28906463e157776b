// POSIX: the signal handling that removes an unfinished named file. The handler may only read
// plain memory and call async-signal-safe functions, so the name is kept in a fixed array, and
// it is removed from its folder's descriptor: nothing is looked up along a path there.

#include "platform/posix/list/cleanup_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace tamrisk::platform::posix {

namespace {

char pendingName[256];
int pendingFolder = -1;
volatile std::sig_atomic_t pendingSet = 0;

// The signals whose default ends the process, from outside it or from a fault of its own, but
// for SIGKILL and SIGSTOP, which cannot be caught, and SIGPIPE and SIGXFSZ, which the program
// ignores so that they fail a write instead. The real-time signals come on top.
constexpr int kEndingSignals[] = {
    SIGHUP,  SIGINT, SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPOLL, SIGVTALRM, SIGPROF,
    SIGXCPU, SIGPWR, SIGSTKFLT, SIGABRT, SIGBUS,  SIGFPE,  SIGILL,  SIGSEGV, SIGSYS,    SIGTRAP,
};

// Calls each(signal) for every signal that removes the unfinished file.
template <typename Each>
void ForEachEndingSignal(Each&& each) {
  for (int signal : kEndingSignals) {
    each(signal);
  }
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) {
    each(signal);
  }
}

// Removes the file, then lets the signal end the process as it would have. A fault's signal is
// raised again when the handler returns and the faulting instruction runs again.
void RemovePendingAndDie(int signal) {
  if (pendingSet) {
    unlinkat(pendingFolder, pendingName, 0);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void InstallCleanupHandlers() {
  struct sigaction action = {};
  action.sa_handler = RemovePendingAndDie;
  sigemptyset(&action.sa_mask);
  ForEachEndingSignal([&](int signal) {
    struct sigaction old;
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
      sigaction(signal, &action, nullptr);
    }
  });
}

}  // namespace

TCleanupSignalBlock::TCleanupSignalBlock() {
  sigset_t set;
  sigemptyset(&set);
  ForEachEndingSignal([&](int signal) { sigaddset(&set, signal); });
  pthread_sigmask(SIG_BLOCK, &set, &old_);
}

TCleanupSignalBlock::~TCleanupSignalBlock() {
  pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

bool RegisterUnfinished(int folder, const std::string& name) {
  if (name.size() >= sizeof pendingName) {
    return false;
  }
  static bool installed = false;
  if (!installed) {
    InstallCleanupHandlers();
    installed = true;
  }
  std::memcpy(pendingName, name.c_str(), name.size() + 1);
  pendingFolder = folder;
  pendingSet = 1;
  return true;
}

void UnregisterUnfinished() {
  pendingSet = 0;
}

}  // namespace tamrisk::platform::posix
