#pragma once

// POSIX: removing an unfinished file that has a name when a signal ends the process.

#include <csignal>
#include <string>

namespace tamrisk::platform::posix {

// Holds back the signals that end the process while it lives, so that a file is never
// left behind between its creation and its registration, nor between its naming and its letting go.
class TCleanupSignalBlock {
 public:
  TCleanupSignalBlock();
  ~TCleanupSignalBlock();
  TCleanupSignalBlock(const TCleanupSignalBlock&) = delete;
  TCleanupSignalBlock& operator=(const TCleanupSignalBlock&) = delete;

 private:
  sigset_t old_;
};

// Registers the entry `name` of the open folder `folder` as the one unfinished file of the
// process, to be removed by the signals above; false when the name is too long to be kept for
// the handler. The folder must stay open while the file is registered. Call inside a block.
//
// The first call sets up every signal whose default ends the process and that can be caught
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, the faults SIGSEGV, SIGBUS, SIGABRT and
// the like, the real-time signals) so that it removes the registered file, then ends the
// process as the signal would have. A signal the process was started to ignore stays ignored.
// A process that never has a named unfinished file leaves its signals as they are.
bool RegisterUnfinished(int folder, const std::string& name);

// Lets go of the registered file. Call inside a block.
void UnregisterUnfinished();

}  // namespace tamrisk::platform::posix
