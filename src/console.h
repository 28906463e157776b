#pragma once

// The console as the program uses it, the same on every system: the platform layer only moves
// bytes to and from the standard streams (platform::TConsole); what is buffered, how a line is
// read and what ends the input is decided here.

#include <cstddef>
#include <string>
#include <string_view>

#include "common/io_code.h"
#include "platform/platform.h"

namespace tamrisk {

class TProgramConsole {
 public:
  // The console over the standard streams `streams`.
  explicit TProgramConsole(platform::TConsole& streams) : streams_(streams) {}
  TProgramConsole(const TProgramConsole&) = delete;
  TProgramConsole& operator=(const TProgramConsole&) = delete;

  // Buffers `bytes` for the standard output, and writes the buffer out once it holds
  // kBufferSize bytes or more. Returns kOk or the code of the write's failure.
  TIoCode WriteOut(std::string_view bytes);

  // Writes out what is buffered for the standard output; the buffer is empty afterwards, also
  // when the write fails. Returns kOk or the code of the failure.
  TIoCode FlushOut();

  // Reads one line from the standard input, up to and with its line feed or the byte 0x1A,
  // and discards it. It reads a byte at a time, so that nothing after the line is taken from
  // an input shared with other programs. The end of the input, a broken pipe and a closed
  // input end the read without an error. Returns kOk or the code of another failure.
  TIoCode ReadLine();

  // Writes `bytes` to the standard error at once, ahead of anything still buffered for the
  // standard output; failures are ignored, as there is nowhere left to report them.
  void WriteErr(std::string_view bytes) { streams_.WriteErr(bytes); }

  // The standard output is written in pieces of at least this many bytes.
  static constexpr std::size_t kBufferSize = 4096;

 private:
  platform::TConsole& streams_;
  std::string out_;  // buffered for the standard output
};

}  // namespace tamrisk
