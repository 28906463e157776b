// POSIX (Linux): the read-ahead. One mutex guards every record and the chunk pool; the reader
// and the takes decide only on what the records say, never on how far the other thread may
// have got.
//
// A record passes through these states, each set under the lock:
//   waiting -> reading -> read | failed      the reader read the folder (or a read failed)
//   waiting | reading -> given up             the reader could not open it, or has stopped
// A record whose take has ended is dropped: at once, unless the reader is reading it (the take
// ended early); then the reader ends it at its next step. Records are taken in the order added,
// which is the order the reader reads them in. The reader opens one folder at a time, so it
// holds at most one descriptor: every chunk in use belongs to the record taken or to ones after
// it, and the take frees its own as it goes, so the reader can always go on.

#include "platform/posix/read_ahead.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <new>
#include <system_error>

#include "platform/posix/posix.h"

namespace tamrisk::platform::posix {

struct TReadAhead::TRecord {
  explicit TRecord(std::string_view name) : folder(name) {}
  std::string folder;
  TState state = TState::kWaiting;
  bool dropped = false;       // while reading: its take has ended; the reader ends it
  std::deque<TChunk> chunks;  // read and not yet handed to the take
  int error = 0;              // of a failed read
};

TReadAhead::TReadAhead(TFolderSource& source, TReadAheadSizes sizes)
    : source_(source), sizes_(sizes), chunkLimit_(sizes.chunks) {
  // Room for every chunk there can be: giving one back then never takes memory, on either
  // thread, and a take's destructor gives some back.
  freeChunks_.reserve(sizes.chunks);
}

TReadAhead::~TReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  recordWaitingOrStopping_.notify_all();
  chunkFreedOrReadingDropped_.notify_all();
  if (reader_.joinable()) {
    reader_.join();
  }
}

void TReadAhead::Add(std::string_view folder) {
  std::lock_guard lock(mutex_);
  if (stopped_) {
    return;
  }
  if (!reader_.joinable()) {
    try {
      reader_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      stopped_ = true;  // no second thread: every take's caller reads its folder itself
      return;
    }
  }
  records_.emplace_back(folder);
  recordWaitingOrStopping_.notify_one();
}

TReadAhead::TTake TReadAhead::Take() {
  std::lock_guard lock(mutex_);
  // A record dropped while the reader read it stays until the reader ends it.
  const TRecordIt next = std::find_if(records_.begin(), records_.end(),
                                      [](const TRecord& record) { return !record.dropped; });
  return TTake(next == records_.end() ? nullptr : this, next);
}

// Gives the record's chunks back and removes it, or, while the reader reads it, has the
// reader end it. The caller holds the lock.
void TReadAhead::Drop(TRecordIt record) {
  for (const TChunk& chunk : record->chunks) {
    freeChunks_.push_back(chunk.bytes);
  }
  record->chunks.clear();
  if (record->state == TState::kReading) {
    record->dropped = true;
  } else {
    records_.erase(record);
  }
  chunkFreedOrReadingDropped_.notify_all();
}

// Gives up every record not yet begun and takes no more. The caller holds the lock.
void TReadAhead::StopReadingAhead() {
  stopped_ = true;
  for (TRecord& record : records_) {
    if (record.state == TState::kWaiting) {
      record.state = TState::kGivenUp;
    }
  }
  pieceReadyOrRecordEnded_.notify_all();
}

void TReadAhead::Run() {
  LeaveSignalsToTheMainThread();
  std::unique_lock lock(mutex_);
  for (;;) {
    TRecordIt record = records_.end();
    recordWaitingOrStopping_.wait(lock, [&] {
      for (record = records_.begin(); record != records_.end(); ++record) {
        if (record->state == TState::kWaiting) {
          break;
        }
      }
      return stopping_ || record != records_.end();
    });
    if (stopping_) {
      return;
    }
    record->state = TState::kReading;
    TFd fd;
    try {
      const std::string folder = record->folder;
      lock.unlock();
      const int err = source_.Open(folder, fd);
      lock.lock();
      if (err == 0) {
        ReadRecord(lock, record, fd);
      } else {
        // The take's caller opens the folder itself and learns what it is; only a want of
        // descriptors or memory ends reading ahead.
        record->state = TState::kGivenUp;
        if (err == EMFILE || err == ENFILE || err == ENOMEM) {
          StopReadingAhead();
        }
        pieceReadyOrRecordEnded_.notify_all();
      }
    } catch (const std::bad_alloc&) {
      // Escaping this thread, it would end the process without a report. Some of the folder may
      // have been handed on, so it fails as a read that ran out of memory, and the run with it.
      if (!lock.owns_lock()) {
        lock.lock();
      }
      if (!record->dropped) {
        record->state = TState::kFailed;
        record->error = ENOMEM;
      }
      StopReadingAhead();
    }
    if (record->dropped) {
      records_.erase(record);
    }
    lock.unlock();
    fd.Reset();  // not under the lock: a close may take a while
    lock.lock();
  }
}

// Reads the open folder of `record` to its end, or until the record is dropped or the reader
// is stopped. Called with the lock held; it is let go around each read.
void TReadAhead::ReadRecord(std::unique_lock<std::mutex>& lock, TRecordIt record, const TFd& fd) {
  for (;;) {
    char* chunk = nullptr;
    chunkFreedOrReadingDropped_.wait(lock, [&] {
      return stopping_ || record->dropped || (chunk = FreeChunk()) != nullptr || chunkLimit_ == 0;
    });
    if (chunk == nullptr) {
      if (!stopping_ && !record->dropped) {
        // Not one chunk could be made, so nothing of the folder was passed on: its caller reads
        // it whole.
        record->state = TState::kGivenUp;
        pieceReadyOrRecordEnded_.notify_all();
      }
      return;
    }
    lock.unlock();
    const long got = source_.Read(fd.Get(), chunk, sizes_.chunkSize);
    lock.lock();
    if (got > 0 && !record->dropped) {
      record->chunks.push_back(TChunk{chunk, static_cast<std::size_t>(got)});
      pieceReadyOrRecordEnded_.notify_all();
      continue;
    }
    freeChunks_.push_back(chunk);
    if (!record->dropped) {
      record->state = got == 0 ? TState::kRead : TState::kFailed;
      record->error = got == 0 ? 0 : static_cast<int>(-got);
      pieceReadyOrRecordEnded_.notify_all();
    }
    return;
  }
}

// A chunk to read into: a free one, or a new one while fewer than the limit exist; null when
// every chunk is in use. The caller holds the lock.
char* TReadAhead::FreeChunk() {
  if (!freeChunks_.empty()) {
    char* chunk = freeChunks_.back();
    freeChunks_.pop_back();
    return chunk;
  }
  if (made_ >= chunkLimit_) {
    return nullptr;
  }
  // Chunks are cut from large blocks, which the system can back with large pages: reading into
  // fresh memory then costs a fault per block rather than per 4 KiB.
  if (slabs_.empty() || slabs_.back().get_deleter().size - slabUsed_ < sizes_.chunkSize) {
    try {
      // A large page's worth of chunks at a time, so that a failure costs only the chunks
      // not yet made.
      const std::size_t chunks =
          std::min(chunkLimit_ - made_, std::max<std::size_t>(1, kLargePage / sizes_.chunkSize));
      slabs_.push_back(NewLargeBlock(sizes_.chunkSize * chunks));
    } catch (const std::bad_alloc&) {
      // No more memory for chunks: the reader makes do with those it has. The chunks in use are
      // freed as their folders are taken, so one is enough to go on.
      chunkLimit_ = made_;
      if (chunkLimit_ == 0) {
        StopReadingAhead();
      }
      return nullptr;
    }
    slabUsed_ = 0;
  }
  char* chunk = slabs_.back().get() + slabUsed_;
  slabUsed_ += sizes_.chunkSize;
  ++made_;
  return chunk;
}

TReadAhead::TPiece TReadAhead::NextPiece(TRecordIt record, char*& current) {
  std::unique_lock lock(mutex_);
  if (current != nullptr) {
    freeChunks_.push_back(current);
    current = nullptr;
    chunkFreedOrReadingDropped_.notify_all();
  }
  pieceReadyOrRecordEnded_.wait(lock, [&] {
    return !record->chunks.empty() ||
           (record->state != TState::kWaiting && record->state != TState::kReading);
  });
  if (!record->chunks.empty()) {
    const TChunk chunk = record->chunks.front();
    record->chunks.pop_front();
    current = chunk.bytes;
    return TPiece{TPiece::kEntries, std::span<const char>(chunk.bytes, chunk.size)};
  }
  switch (record->state) {
    case TState::kRead:
      return TPiece{TPiece::kEnd, {}};
    case TState::kFailed:
      return TPiece{TPiece::kFailed, {}, record->error};
    default:
      return TPiece{TPiece::kReadItYourself, {}};
  }
}

void TReadAhead::EndTake(TRecordIt record, char* current) {
  std::lock_guard lock(mutex_);
  if (current != nullptr) {
    freeChunks_.push_back(current);
  }
  Drop(record);
}

TReadAhead::TTake::TTake(TTake&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      record_(other.record_),
      current_(std::exchange(other.current_, nullptr)) {}

TReadAhead::TTake::~TTake() {
  if (owner_ != nullptr) {
    owner_->EndTake(record_, current_);
  }
}

TReadAhead::TPiece TReadAhead::TTake::Next() {
  if (owner_ == nullptr) {
    return TPiece{TPiece::kReadItYourself, {}};
  }
  return owner_->NextPiece(record_, current_);
}

}  // namespace tamrisk::platform::posix
