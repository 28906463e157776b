// POSIX (Linux): the read-ahead. One mutex guards every record and the chunk pool; the readers
// and the takes decide only on what the records say, never on how far another thread may have
// got.
//
// A record passes through these states, each set under the lock:
//   waiting -> reading by reader k -> read | failed | given up
//   waiting -> given up                       reading ahead stopped before it was begun
// The first readers claim records from the start, the others once the takes have waited long
// enough for the readers (TWidening), as the takes measure it: what a reader waits for before
// it claims its first record is the count of readers let read, which only grows, and a reader
// not yet let read holds no record and no chunk.
// A reader claims the first record still waiting, in the plan's order; it gives its record up
// when it cannot open the folder (its take's caller then opens it and learns why), when not
// one chunk can be made, or when reading ahead stopped before the record's take began. It
// closes the folder before it announces the record's end.
//
// Chunks (chunk_pool.h): the reader of the earliest record still waiting or being read may
// draw on a reserve that the readers of later records leave alone. Every chunk held belongs to
// a record whose take has not ended; a take frees its record's chunks as it goes, and its
// folder's records come in the plan's order, so the earliest record's chunks are always taken
// in time, and its reader always gets one: no reader waits on another's progress for ever.
//
// Reading ahead stops at a record whose folder could not be opened for want of descriptors or
// memory, or whose reader ran out of memory: no record not yet begun is begun (each is given
// up), and the readers of later records that no take has reached give theirs up at their next
// step, nothing of them having been handed on (a later range of the folder being taken too: the
// take, waiting at the stop for the readers past it, frees no memory for them). A take of a
// given-up record at or past the stop waits until no reader holds a folder past it, or one dropped,
// so that the caller, which then reads the folders itself, has the descriptors the readers had.
//
// A folder may be several records, ranges of it in order: its take hands on each in turn, and
// a range that no reader read is read by the take's caller, at its turn, as a folder is. A
// range that fails ends the folder's take, which drops the later ranges. A range's reader that
// has read from the disk and must wait for a chunk first reads the rest of its range through,
// keeping nothing (TFolderSource::Warm), so that every range comes from the disk at once; it
// holds no chunk meanwhile.

#include "platform/posix/read_ahead.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

#include "common/large_block.h"
#include "platform/posix/posix.h"

namespace tamrisk::platform::posix {

namespace {

// The records whose takes' waits tell whether to widen the readers: the first few. Folders
// that come from the disk keep them waiting from the start.
constexpr std::size_t kTelling = 32;

}  // namespace

TReadAhead::TReadAhead(TFolderSource& source, std::span<const TFolderPart> plan,
                       TReadAheadSizes sizes, std::size_t readers, TWidening widening)
    : source_(source),
      records_(plan.size()),
      chunks_(sizes),
      stoppedAt_(plan.size()),
      reading_(std::max<std::size_t>(widening.first, 1)),
      widenAfter_(widening.waited) {
  for (std::size_t i = 0; i < plan.size(); ++i) {
    records_[i].part = plan[i];
  }
  readers = std::min(readers, plan.size());
  started_ = readers;
  readers_.reserve(readers);
  for (std::size_t k = 0; k < readers; ++k) {
    try {
      readers_.emplace_back([this, k] { Run(k); });
    } catch (const std::system_error&) {
      break;  // the readers started make do
    }
  }
  if (readers_.empty() && !records_.empty()) {
    std::lock_guard lock(mutex_);
    StopReadingAhead(0);  // every take's caller reads its folder itself
  }
}

TReadAhead::~TReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  chunkFreedOrTurnMoved_.notify_all();
  readersWidenedOrStopping_.notify_all();
  for (std::thread& reader : readers_) {
    reader.join();
  }
}

TReadAhead::TTake TReadAhead::Take() {
  std::lock_guard lock(mutex_);
  if (taken_ >= records_.size()) {
    return TTake(nullptr, 0, 0);
  }
  const std::size_t first = taken_;
  while (taken_ + 1 < records_.size() && records_[taken_].part.range.end != TRange::kToTheEnd) {
    ++taken_;
  }
  return TTake(this, first, taken_++);
}

void TReadAhead::Run(std::size_t reader) {
  LeaveSignalsToTheMainThread();
  std::unique_lock lock(mutex_);
  readersWidenedOrStopping_.wait(lock, [&] { return stopping_ || reader < reading_; });
  while (!stopping_ && stoppedAt_ == records_.size() && claimed_ < records_.size()) {
    const std::size_t index = claimed_++;
    TRecord& record = records_[index];
    record.state = TState::kReading;
    record.reader = reader;
    TState end = TState::kGivenUp;
    TFd fd;
    try {
      lock.unlock();
      const int err = source_.Open(record.part, fd);
      lock.lock();
      if (err == 0) {
        end = ReadRecord(lock, index, fd);
      } else if (err == EMFILE || err == ENFILE || err == ENOMEM) {
        StopReadingAhead(index);
      }
      // Any other failure is the folder's own: its take's caller opens it and learns what it is.
    } catch (const std::bad_alloc&) {
      // Escaping this thread, it would end the process without a report. Some of the folder may
      // have been handed on, so it fails as a read that ran out of memory, and the run with it.
      if (!lock.owns_lock()) {
        lock.lock();
      }
      end = TState::kFailed;
      record.error = ENOMEM;
      StopReadingAhead(index);
    }
    lock.unlock();
    fd.Reset();  // before the record's end is announced, and not under the lock
    lock.lock();
    Finish(index, end);
  }
}

// Reads the open folder of the record `index` to its end, or until the record is dropped or
// abandoned or the readers are stopped, and says how it ended. Called with the lock held; it
// is let go around each read.
TReadAhead::TState TReadAhead::ReadRecord(std::unique_lock<std::mutex>& lock, std::size_t index,
                                          const TFd& fd) {
  TRecord& record = records_[index];
  const auto ended = [&] { return stopping_ || record.dropped || Abandoned(index); };
  // Nothing of a record given up has been handed on: its chunks go back at once, before a take
  // could begin.
  const auto giveUp = [&] {
    FreeChunks(record);
    return TState::kGivenUp;
  };
  TReadPlace place(record.part.range);
  // A range whose reads come from the disk, and whose reader must wait for memory to read more,
  // is read through once without being kept, so that the disk serves it now, beside the other
  // ranges, rather than when memory comes; its entries are then read from the cache.
  bool warmed = !IsPart(record.part.range);
  std::uint64_t blocks = warmed ? 0 : source_.BlocksRead();
  for (;;) {
    char* chunk = nullptr;
    bool fresh = false;
    chunkFreedOrTurnMoved_.wait(lock, [&] {
      return ended() || (chunk = chunks_.Take(index == earliest_, fresh)) != nullptr ||
             chunks_.None() || (!warmed && fromTheDisk_);
    });
    if (chunk == nullptr && !ended() && !chunks_.None()) {
      warmed = true;
      lock.unlock();
      const int err = source_.Warm(fd.Get(), place);
      lock.lock();
      if (ended()) {
        return giveUp();
      }
      if (err != 0) {
        record.error = err;
        return TState::kFailed;
      }
      continue;
    }
    if (chunk == nullptr) {
      if (!ended()) {
        // Not one chunk could be made, so nothing was read ahead: its caller reads it whole.
        StopReadingAhead(index);
      }
      return giveUp();
    }
    lock.unlock();
    if (fresh) {
      PrepareMemory(chunk, chunks_.ChunkSize());
    }
    std::size_t got = 0;
    int err = 0;
    try {
      err = source_.Read(fd.Get(), place, std::span(chunk, chunks_.ChunkSize()), got);
    } catch (...) {
      lock.lock();
      chunks_.Give(chunk);
      throw;
    }
    const std::uint64_t blocksNow = warmed ? 0 : source_.BlocksRead();
    lock.lock();
    if (!fromTheDisk_ && blocksNow > blocks) {
      fromTheDisk_ = true;
      chunkFreedOrTurnMoved_.notify_all();  // the ranges' readers waiting for memory warm theirs
    }
    blocks = blocksNow;
    if (err == 0 && got > 0 && !ended()) {
      try {
        record.chunks.push_back(TChunk{chunk, got});
      } catch (...) {
        chunks_.Give(chunk);
        throw;
      }
      pieceReadyOrRecordEnded_.notify_all();
      continue;
    }
    chunks_.Give(chunk);
    chunkFreedOrTurnMoved_.notify_all();
    if (ended()) {
      return giveUp();
    }
    record.error = err;
    return err == 0 ? TState::kRead : TState::kFailed;
  }
}

// Sets the end of the record `index`, whose reader holds its folder no more, and moves the
// earliest record on. The caller holds the lock.
void TReadAhead::Finish(std::size_t index, TState state) {
  TRecord& record = records_[index];
  record.state = state;
  if (record.dropped) {
    FreeChunks(record);
  }
  while (earliest_ < records_.size() && records_[earliest_].state != TState::kWaiting &&
         records_[earliest_].state != TState::kReading) {
    ++earliest_;
  }
  pieceReadyOrRecordEnded_.notify_all();
  chunkFreedOrTurnMoved_.notify_all();
}

// Stops reading ahead at the record `index`: gives up every record not yet begun. The caller
// holds the lock.
void TReadAhead::StopReadingAhead(std::size_t index) {
  stoppedAt_ = std::min(stoppedAt_, index);
  for (std::size_t i = claimed_; i < records_.size(); ++i) {
    records_[i].state = TState::kGivenUp;
  }
  while (earliest_ < records_.size() && records_[earliest_].state == TState::kGivenUp) {
    ++earliest_;
  }
  pieceReadyOrRecordEnded_.notify_all();
  chunkFreedOrTurnMoved_.notify_all();
}

// Whether the reader of the record `index` is to give it up: reading ahead stopped at an
// earlier record, and no take has asked for a piece of the record. The caller holds the lock.
bool TReadAhead::Abandoned(std::size_t index) const {
  return stoppedAt_ < index && index >= reached_;
}

// Whether a reader still holds the folder of a record past the one where reading ahead
// stopped, or of one dropped: a folder's take that ends at a failed range drops its later
// ranges, which may lie before the stop. The caller holds the lock.
bool TReadAhead::ReaderHoldsAFolderItNoLongerNeeds() const {
  for (std::size_t i = earliest_; i < claimed_; ++i) {  // none before it is being read
    if (records_[i].state == TState::kReading && (i > stoppedAt_ || records_[i].dropped)) {
      return true;
    }
  }
  return false;
}

// Gives back the chunks of `record` not yet handed on. The caller holds the lock.
void TReadAhead::FreeChunks(TRecord& record) {
  for (std::size_t i = record.handed; i < record.chunks.size(); ++i) {
    chunks_.Give(record.chunks[i].bytes);
  }
  std::vector<TChunk>().swap(record.chunks);
  record.handed = 0;
  chunkFreedOrTurnMoved_.notify_all();
}

TReadAhead::TPiece TReadAhead::NextPiece(std::size_t index, char*& current) {
  std::unique_lock lock(mutex_);
  TRecord& record = records_[index];
  reached_ = std::max(reached_, index + 1);
  if (current != nullptr) {
    chunks_.Give(std::exchange(current, nullptr));
    chunkFreedOrTurnMoved_.notify_all();
  }
  const auto ready = [&] {
    switch (record.state) {
      case TState::kWaiting:
      case TState::kReading:
        return record.handed < record.chunks.size();
      case TState::kGivenUp:
        return index < stoppedAt_ || !ReaderHoldsAFolderItNoLongerNeeds();
      default:
        return true;
    }
  };
  if (!ready()) {
    const auto began = std::chrono::steady_clock::now();
    pieceReadyOrRecordEnded_.wait(lock, ready);
    if (index < kTelling) {
      WaitedForReaders(std::chrono::steady_clock::now() - began);
    }
  }
  if (record.handed < record.chunks.size()) {
    const TChunk chunk = record.chunks[record.handed++];
    if (record.handed == record.chunks.size()) {
      record.chunks.clear();
      record.handed = 0;
    }
    current = chunk.bytes;
    return TPiece{TPiece::kEntries, std::span<const char>(chunk.bytes, chunk.size)};
  }
  switch (record.state) {
    case TState::kRead:
    case TState::kFailed:
      return TPiece{TPiece::kEnd, {}, record.error};
    default:
      return TPiece{TPiece::kReadItYourself, {}};
  }
}

// Counts `waited` to the time the takes have waited for the readers; lets every reader read
// once it reaches the widening's mark. The caller holds the lock.
void TReadAhead::WaitedForReaders(std::chrono::steady_clock::duration waited) {
  waitedForReaders_ += waited;
  if (reading_ < started_ && waitedForReaders_ >= widenAfter_) {
    reading_ = started_;
    readersWidenedOrStopping_.notify_all();
  }
}

void TReadAhead::EndTake(std::size_t index, std::size_t last, char* current) {
  std::lock_guard lock(mutex_);
  if (current != nullptr) {
    chunks_.Give(current);
  }
  for (std::size_t i = index; i <= last; ++i) {
    TRecord& record = records_[i];
    FreeChunks(record);
    if (record.state == TState::kWaiting || record.state == TState::kReading) {
      record.dropped = true;  // its reader ends it at its next step
    }
  }
}

TReadAhead::TTake::TTake(TTake&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      index_(other.index_),
      last_(other.last_),
      current_(std::exchange(other.current_, nullptr)),
      partDone_(other.partDone_) {}

TReadAhead::TTake::~TTake() {
  if (owner_ != nullptr) {
    owner_->EndTake(index_, last_, current_);
  }
}

TReadAhead::TPiece TReadAhead::TTake::Next() {
  if (owner_ == nullptr) {
    return TPiece{TPiece::kReadItYourself, {}};
  }
  for (;;) {
    // The part is done (the caller has read it, or it was handed on whole): the folder goes on
    // with the next part, or ends.
    if (std::exchange(partDone_, false)) {
      if (index_ == last_) {
        partDone_ = true;
        return TPiece{TPiece::kEnd, {}};
      }
      owner_->EndTake(index_, index_, std::exchange(current_, nullptr));
      ++index_;
    }
    TPiece piece = owner_->NextPiece(index_, current_);
    if (piece.kind == TPiece::kReadItYourself) {
      partDone_ = true;
      piece.part = &owner_->records_[index_].part;
    } else if (piece.kind == TPiece::kEnd && piece.error == 0 && index_ < last_) {
      partDone_ = true;  // read to its end: the next part follows
      continue;
    }
    return piece;
  }
}

}  // namespace tamrisk::platform::posix
