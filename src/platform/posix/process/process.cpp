// POSIX: the process, its arguments, lower-casing and what the failure report needs.

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "common/bytes.h"
#include "common/errors.h"
#include "platform/platform.h"
#include "platform/posix/errors.h"
#include "platform/posix/process/memory.h"
#include "platform/posix/process/process.h"

// The first byte of the program's image and the end of its code, as the linker sets them (GNU
// ld, gold and lld alike), in a position-independent build and a static one alike. Counted
// from the image's start, a code address names the same place of the program file in every
// run, wherever the system loaded it.
extern "C" [[gnu::visibility("hidden")]] const char __executable_start[];
extern "C" [[gnu::visibility("hidden")]] const char etext[];

namespace tamrisk::platform {

namespace {

// A standard stream the process was started without keeps its number taken, by a descriptor
// that can be neither read nor written: reading or writing it fails as on a closed one
// (EBADF), and no file the program opens gets the number, which would have the usage or a
// warning written into the list.
void KeepStandardNumbers() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free number: `fd` itself, as every lower one is open by now.
      if (open("/", O_PATH | O_CLOEXEC) != fd) {
        return;
      }
    }
  }
}

// The program's threads (the readers and the writer) make no deep calls: a small stack each,
// rather than the main thread's size, keeps sixteen readers from taking 128 MiB of address
// space, which a process under a limit of it may not have.
constexpr std::size_t kThreadStack = std::size_t{512} << 10;

void SmallThreadStacks() {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    return;
  }
  if (pthread_attr_setstacksize(&attributes, kThreadStack) == 0) {
    pthread_setattr_default_np(&attributes);
  }
  pthread_attr_destroy(&attributes);
}

}  // namespace

void StartProcess() {
  // A closed pipe or an exceeded file-size limit must turn into a failed write that the
  // program reports, not into a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  KeepStandardNumbers();
  SmallThreadStacks();
  SetSystemWords(posix::SystemWords);
  UseLargeBlockSource(posix::LargePageBlocks());
}

void EndProcess(int status) {
#if defined(__SANITIZE_ADDRESS__)
  std::exit(status);  // the ordinary way out, on which the leak check runs
#else
  _exit(status);
#endif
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
