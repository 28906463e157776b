/*
 * Collects output in one string until a flush and skips input unbuffered; ReadLine flushes
 * nothing, so a prompt needs FlushOut first.
 */
#include "console.h"

namespace tamrisk {

TIoCode TProgramConsole::WriteOut(std::string_view bytes) {
  out_.append(bytes);
  // With 4000 bytes held, adding 200 sends all 4200 in one write.
  return out_.size() >= kBufferSize ? FlushOut() : kOk;
}

TIoCode TProgramConsole::FlushOut() {
  if (out_.empty()) {
    return kOk;
  }
  const TIoCode code = streams_.WriteOut(out_);
  out_.clear();
  return code;
}

TIoCode TProgramConsole::ReadLine() {
  for (;;) {
    char c = 0;
    const TResult<std::size_t> read = streams_.ReadIn({&c, 1});
    if (Failed(read.code)) {
      return read.code;
    }
    if (read.value == 0 || c == '\n' || c == 0x1A) {
      return kOk;
    }
  }
}

}  // namespace tamrisk
