// Win32: the process, its command line, lower-casing and what the failure report needs. The
// arguments come from GetCommandLineA, split by the program's own rules: the C run-time's argv
// treats backslashes before a quote as escapes, which the program's command line does not.

#include <windows.h>

#include <cstdlib>

#include "common/errors.h"
#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/win32/memory.h"
#include "platform/win32/win32.h"

namespace tamrisk::platform {

namespace {

std::size_t StepAnsiChar(std::string_view text, std::size_t position) {
  const char* at = text.data() + position;
  return static_cast<std::size_t>(CharNextA(at) - text.data());
}

}  // namespace

void StartProcess() {
  win32::InstallCleanupHandler();
  SetSystemWords(win32::SystemWords);
  UseLargeBlockSource(win32::CommittedBlocks());
}

void EndProcess(int status) {
  std::exit(status);
}

std::vector<std::string> ProgramArguments(int, char**) {
  std::vector<std::string> args = SplitCommandLine(GetCommandLineA(), StepAnsiChar);
  if (!args.empty()) {
    args.erase(args.begin());  // the program's own name
  }
  return args;
}

void LowerCase(std::string& text) {
  if (!text.empty()) {
    CharLowerBuffA(text.data(), static_cast<DWORD>(text.size()));
  }
}

std::string ModuleName() {
  char path[MAX_PATH + 1];
  const DWORD size = GetModuleFileNameA(nullptr, path, sizeof path);
  if (size == 0 || size >= sizeof path) {
    return "tamrisk.exe";
  }
  const std::string_view full(path, size);
  return std::string(full.substr(full.find_last_of("\\/") + 1));
}

std::uintptr_t CodeOffset(const void* address) {
  HMODULE module = nullptr;
  if (address == nullptr || !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                                static_cast<LPCSTR>(address), &module)) {
    return 0;
  }
  return reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(module);
}

}  // namespace tamrisk::platform
