// POSIX: the second thread that writes large files. It is a plain C++ thread; it lives on this
// side because it blocks every signal, which are the program's thread's to handle. Limits: one
// thread puts bytes in; the writing thread falls at most the given number of buffers behind,
// and then Put waits; a drop cannot cut short a write under way and waits for it to end.

#include "platform/posix/list/background_writer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "common/errors.h"
#include "platform/posix/process/process.h"

namespace tamrisk::platform::posix {

TBackgroundWriter::TBackgroundWriter(TByteOutput& output, std::size_t bufferCount,
                                     std::size_t bufferSize) try
    : output_(output),
      bufferSize_(bufferSize),
      memory_(NewLargeBlock(bufferCount * bufferSize)),
      buffers_(bufferCount) {
  for (std::size_t i = 0; i < bufferCount; ++i) {
    buffers_[i].bytes = memory_.get() + i * bufferSize;
  }
  buffers_[filling_].state = TState::kFilling;
  // Last: whatever fails before leaves no thread to end.
  thread_ = std::thread([this] { Run(); });
} catch (const std::bad_alloc&) {
  RaiseIoFailure(kOutOfMemory);
}

TBackgroundWriter::~TBackgroundWriter() {
  Stop(false);
}

int TBackgroundWriter::Put(std::string_view bytes) {
  if (bytes.size() >= bufferSize_) {
    return WriteThrough(bytes);
  }
  int failure = 0;
  {
    std::lock_guard lock(mutex_);
    failure = TakeFailure();
  }
  while (failure == 0 && !bytes.empty()) {
    const std::size_t part = std::min(bytes.size(), bufferSize_ - filled_);
    std::memcpy(buffers_[filling_].bytes + filled_, bytes.data(), part);
    filled_ += part;
    bytes.remove_prefix(part);
    if (filled_ == bufferSize_) {
      failure = HandOverAndTakeNext();
    }
  }
  return failure;
}

int TBackgroundWriter::WriteThrough(std::string_view bytes) {
  std::unique_lock lock(mutex_);
  if (filled_ > 0) {
    HandOver();
    filling_ = (filling_ + 1) % buffers_.size();
  } else {
    buffers_[filling_].state = TState::kFree;  // empty: nothing to hand on
  }
  // Once every buffer is free, the thread, which writes them in turn, has written them all and
  // waits for the one to be filled next: the output is this thread's until that one is handed
  // on.
  bufferFreed_.wait(lock, [&] {
    return std::all_of(buffers_.begin(), buffers_.end(),
                       [](const TBuffer& buffer) { return buffer.state == TState::kFree; });
  });
  buffers_[filling_].state = TState::kFilling;
  // Taken after the wait, as in HandOverAndTakeNext: no byte follows a failed write.
  if (const int failure = TakeFailure(); failure != 0) {
    return failure;
  }
  lock.unlock();
  return output_.Write(bytes);
}

int TBackgroundWriter::Finish() {
  Stop(true);
  // The thread is joined: nothing else touches the failure any more.
  return TakeFailure();
}

int TBackgroundWriter::HandOverAndTakeNext() {
  std::unique_lock lock(mutex_);
  HandOver();
  filling_ = (filling_ + 1) % buffers_.size();
  // The buffers are written in the order in which they are filled, so the next one in turn is
  // the first to come free.
  bufferFreed_.wait(lock, [&] { return buffers_[filling_].state == TState::kFree; });
  buffers_[filling_].state = TState::kFilling;
  // Taken after the wait, so that a failed write of the buffer waited for shows here.
  return TakeFailure();
}

int TBackgroundWriter::TakeFailure() {
  return std::exchange(unreported_, 0);
}

void TBackgroundWriter::HandOver() {
  buffers_[filling_].size = filled_;
  buffers_[filling_].state = TState::kFilled;
  filled_ = 0;
  bufferFilledOrStopping_.notify_one();
}

void TBackgroundWriter::Stop(bool writeRest) {
  if (!thread_.joinable()) {
    return;  // stopped already
  }
  {
    std::lock_guard lock(mutex_);
    if (!writeRest) {
      for (TBuffer& buffer : buffers_) {
        if (buffer.state == TState::kFilled) {
          buffer.state = TState::kFree;
        }
      }
    } else if (filled_ > 0) {
      HandOver();
    }
    stopping_ = true;
  }
  bufferFilledOrStopping_.notify_one();
  thread_.join();
}

void TBackgroundWriter::Run() {
  LeaveSignalsToTheMainThread();
  std::unique_lock lock(mutex_);
  // Nothing is written after a failed write: the output would hold a gap.
  bool failed = false;
  for (std::size_t next = 0;; next = (next + 1) % buffers_.size()) {
    TBuffer& buffer = buffers_[next];
    bufferFilledOrStopping_.wait(lock,
                                 [&] { return buffer.state == TState::kFilled || stopping_; });
    if (buffer.state != TState::kFilled) {
      // Stopping. The filled buffers follow each other from `next` on, so none is left.
      return;
    }
    buffer.state = TState::kWriting;
    if (!failed) {
      const std::string_view bytes(buffer.bytes, buffer.size);
      lock.unlock();
      const int err = output_.Write(bytes);
      lock.lock();
      failed = err != 0;
      unreported_ = err;
    }
    buffer.state = TState::kFree;
    bufferFreed_.notify_one();
  }
}

}  // namespace tamrisk::platform::posix
