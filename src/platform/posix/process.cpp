// POSIX: the process, its arguments, lower-casing and what the failure report needs.

#include <pthread.h>
#include <unistd.h>

#include <csignal>

#include "common/bytes.h"
#include "common/errors.h"
#include "platform/platform.h"
#include "platform/posix/posix.h"

// The first byte of the program's image and the end of its code, as the linker sets them (GNU
// ld, gold and lld alike), in a position-independent build and a static one alike. Counted
// from the image's start, a code address names the same place of the program file in every
// run, wherever the system loaded it.
extern "C" [[gnu::visibility("hidden")]] const char __executable_start[];
extern "C" [[gnu::visibility("hidden")]] const char etext[];

namespace tamrisk::platform {

void StartProcess() {
  // A closed pipe or an exceeded file-size limit must turn into a failed write that the
  // program reports, not into a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  SetSystemWords(posix::SystemWords);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '\0') {
      args.emplace_back(argv[i]);
    }
  }
  return args;
}

void LowerCase(std::string& text) {
  // Only A to Z: names are bytes of no fixed code page here (UTF-8 mostly), and changing a
  // byte above 0x7F could break a character in two.
  for (char& c : text) {
    c = LowerAscii(c);
  }
}

std::string ModuleName() {
  char path[4096];
  const ssize_t size = readlink("/proc/self/exe", path, sizeof path);
  if (size <= 0) {
    return "tamrisk";
  }
  const std::string_view full(path, static_cast<std::size_t>(size));
  return std::string(full.substr(full.rfind('/') + 1));
}

std::uintptr_t CodeOffset(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  const auto start = reinterpret_cast<std::uintptr_t>(__executable_start);
  if (at < start || at >= reinterpret_cast<std::uintptr_t>(etext)) {
    return 0;
  }
  return at - start;
}

namespace posix {

void LeaveSignalsToTheMainThread() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

}  // namespace posix

}  // namespace tamrisk::platform
