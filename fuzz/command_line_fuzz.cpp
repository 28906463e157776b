// Fuzzes the command-line splitter: it never reads past the text, never yields an empty
// argument, drops every quote, and never yields more bytes than the text holds.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t total = 0;
  for (const std::string& arg : tamrisk::SplitCommandLine(text)) {
    if (arg.empty() || arg.find('"') != std::string::npos || arg.find('\0') != std::string::npos) {
      std::abort();
    }
    total += arg.size();
  }
  if (total > size) {
    std::abort();
  }
  return 0;
}
