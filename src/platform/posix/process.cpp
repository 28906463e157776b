// POSIX: the process, its arguments, lower-casing and what the failure report needs.

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>

#include "common/bytes.h"
#include "common/errors.h"
#include "platform/platform.h"
#include "platform/posix/cleanup_signals.h"
#include "platform/posix/posix.h"

namespace tamrisk::platform {

void StartProcess() {
  // A closed pipe or an exceeded file-size limit must turn into a failed write that the
  // program reports, not into a silent death by signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  posix::InstallCleanupHandlers();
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
  Dl_info info;
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fbase == nullptr) {
    return 0;
  }
  return reinterpret_cast<std::uintptr_t>(address) -
         reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

namespace posix {

void LeaveSignalsToTheMainThread() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

}  // namespace posix

}  // namespace tamrisk::platform
