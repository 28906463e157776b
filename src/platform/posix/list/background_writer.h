#pragma once

// POSIX: a second thread that writes a stream of bytes from a few fixed buffers, so that the
// program's thread goes on producing bytes while the system takes in the earlier ones.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "common/large_block.h"

namespace tamrisk::platform::posix {

// Where a background writer's bytes go.
class TByteOutput {
 public:
  virtual ~TByteOutput() = default;
  // Writes all of `bytes` (never empty) after those of the earlier calls. Returns 0 or the
  // errno of the failure; does not throw. Called one call at a time, from the writer's thread
  // or, while that one waits, from the thread that puts the bytes.
  virtual int Write(std::string_view bytes) = 0;
};

// Writes the bytes put into it to an output on a thread of its own, in order, a full buffer a
// write; only the last write may be shorter, and the one before a large piece (Put), which is
// written whole from where it lies. Its calls are for one thread, the program's; its
// own thread blocks every signal. Once a write has failed nothing more is written, and the
// failure is handed to the program's thread, once, by the next call that can report it: the
// writer is then only to be dropped.
class TBackgroundWriter {
 public:
  // Starts the thread that writes to `output` (which must outlive the writer) from
  // `bufferCount` buffers of `bufferSize` bytes, both at least 1. Throws std::system_error when
  // the thread cannot be started, and raises EOutOfMemory, naming this constructor, when the
  // buffers cannot be had; nothing is left behind then.
  TBackgroundWriter(TByteOutput& output, std::size_t bufferCount, std::size_t bufferSize);
  // Without a Finish before it, a drop: ends the thread after the write under way, if any, and
  // what is not written yet is never written.
  ~TBackgroundWriter();
  TBackgroundWriter(const TBackgroundWriter&) = delete;
  TBackgroundWriter& operator=(const TBackgroundWriter&) = delete;

  // Copies `bytes`, of any size (0 too), for writing. A buffer is handed to the thread as soon
  // as it is full; when every buffer is in the thread's hands the call waits until the oldest
  // is written. Returns 0, or the errno of an earlier write that failed, and then copies
  // nothing more: a failed write shows at the latest in the call that waits for its buffer.
  // Bytes of a buffer's size or more are not copied: the buffer being filled is handed on as it
  // is, and once every buffer is written the call writes them itself, in one write, and
  // returns its errno. Not to be called after a failure or after Finish.
  int Put(std::string_view bytes);

  // Hands on what is left, waits until everything is written and ends the thread. Returns 0,
  // or the errno of a write that failed. Not to be called after a failure, nor twice.
  int Finish();

 private:
  enum class TState { kFree, kFilling, kFilled, kWriting };

  struct TBuffer {
    char* bytes = nullptr;  // in memory_
    std::size_t size = 0;   // the bytes it holds once filled
    TState state = TState::kFree;
  };

  // Put's way for a piece of a buffer's size or more, which copying would not let this thread
  // go on any sooner: hands on the buffer being filled, waits until every buffer is written,
  // and writes the piece itself. Returns 0 or the errno of a failed write.
  int WriteThrough(std::string_view bytes);
  // Hands the full buffer to the thread and waits for the next one in turn to be free.
  // Returns 0 or the errno of a failed write.
  int HandOverAndTakeNext();
  // Takes the errno of a failed write not yet handed to the program's thread, 0 for none; the
  // caller holds the lock, or the thread has ended.
  int TakeFailure();
  // Hands the buffer being filled to the thread; the caller holds the lock.
  void HandOver();
  // Ends the thread, once: after writing the rest, or (without `writeRest`) after the write
  // under way, dropping what waits.
  void Stop(bool writeRest);
  // The thread: writes the filled buffers in turn until stopped.
  void Run();

  TByteOutput& output_;
  const std::size_t bufferSize_;
  // The buffers, one after another in one block that the system can back with large pages.
  const TLargeBlock memory_;

  // The program's thread alone.
  std::size_t filling_ = 0;  // the buffer being filled: the buffers are filled in turn
  std::size_t filled_ = 0;   // the bytes in it

  std::mutex mutex_;
  // A buffer's bytes belong to the program's thread while it is being filled, to the writer's
  // while it is being written; its size and state are shared, under mutex_.
  std::vector<TBuffer> buffers_;
  int unreported_ = 0;     // the errno of a failed write, until it is handed over
  bool stopping_ = false;  // no buffer will be filled any more
  std::condition_variable bufferFilledOrStopping_;
  std::condition_variable bufferFreed_;
  std::thread thread_;
};

}  // namespace tamrisk::platform::posix
