/*
 * Drives the console over a fake of the standard streams, whose failure codes the tests set
 * beforehand. What remains in the fake's input shows how far a read went, and what has reached its
 * output shows when the buffer was written. The fake is declared before the console, which keeps a
 * reference to it.
 */
#include "console.h"

#include <gtest/gtest.h>

#include <string>

#include "support/fakes.h"

namespace tamrisk {
namespace {

using testing::TFakeConsole;

TEST(TProgramConsole, ReadLineTakesOneLineAndNothingAfterIt) {
  // The literal with 0x1A is split in two because the hex escape would otherwise take the "cd"
  // after it as further digits.
  const struct {
    std::string_view what;
    std::string input;
    TIoCode failRead;
    TIoCode code;
    std::string left;  // what the input holds after the read
  } cases[] = {
      {"a line feed ends the line", "abc\r\nnext\n", kOk, kOk, "next\n"},
      {"so does the byte 0x1A",
       "ab\x1A"
       "cd\n",
       kOk, kOk, "cd\n"},
      {"so does the end of the input", "no line end", kOk, kOk, ""},
      {"an empty input", "", kOk, kOk, ""},
      {"an empty line", "\nrest", kOk, kOk, "rest"},
      {"a failure is one", "", TIoCode{21}, TIoCode{21}, ""},
  };
  for (const auto& c : cases) {
    TFakeConsole streams;
    streams.input = c.input;
    streams.failRead = c.failRead;
    TProgramConsole console(streams);
    EXPECT_EQ(console.ReadLine(), c.code) << c.what;
    EXPECT_EQ(streams.input, c.left) << c.what;
  }
}

TEST(TProgramConsole, TheOutputIsWrittenInPiecesOfABufferOrWhenFlushed) {
  TFakeConsole streams;
  TProgramConsole console(streams);
  // These 4095 bytes stay buffered; the single "b" below makes 4096, which reaches the limit.
  const std::string almost(TProgramConsole::kBufferSize - 1, 'a');
  EXPECT_EQ(console.WriteOut(almost), kOk);
  EXPECT_EQ(streams.out, "");
  EXPECT_EQ(console.WriteOut("b"), kOk);  // the buffer is full: written out
  EXPECT_EQ(streams.out, almost + "b");
  EXPECT_EQ(console.WriteOut("c"), kOk);
  console.WriteErr("report");  // at once, ahead of the buffered output
  EXPECT_EQ(streams.err, "report");
  EXPECT_EQ(streams.out, almost + "b");
  EXPECT_EQ(console.FlushOut(), kOk);
  EXPECT_EQ(streams.out, almost + "bc");
}

TEST(TProgramConsole, AFailedFlushDropsTheBufferAndAnEmptyOneWritesNothing) {
  TFakeConsole streams;
  streams.failWrite = TIoCode{28};
  TProgramConsole console(streams);
  EXPECT_EQ(console.FlushOut(), kOk);  // nothing buffered: nothing written, nothing failed
  // Four bytes stay under the limit, so the write's failure appears only at the flush.
  EXPECT_EQ(console.WriteOut("lost"), kOk);
  EXPECT_EQ(console.FlushOut(), TIoCode{28});
  streams.failWrite = kOk;
  EXPECT_EQ(console.WriteOut("kept"), kOk);
  EXPECT_EQ(console.FlushOut(), kOk);
  EXPECT_EQ(streams.out, "kept");
}

}  // namespace
}  // namespace tamrisk
