#pragma once

// POSIX: what the process's threads share.

namespace tamrisk::platform::posix {

// Blocks every signal in the calling thread, a helper thread: signals are for the program's
// own thread, which cleans up on them.
void LeaveSignalsToTheMainThread();

}  // namespace tamrisk::platform::posix
