// POSIX (Linux): the read-ahead. One mutex guards every part's record and every reader's ring;
// the readers and the takes decide only on what is recorded there (a part's state, the chunks
// read and given back, how far the takes have asked), never on a guess at how far another thread
// may have got.
//
// A part's record passes through these states, each set under the lock:
//   waiting -> reading by reader k -> read | failed | given up
//   waiting -> given up                       reading ahead stopped before it was begun
// The first readers claim parts from the start, the others once a read has come from the disk
// (TWidening); a reader not yet let read holds no part and no chunk. A reader claims the first
// part still waiting, in the plan's order, and reads it whole before it claims another; it gives
// the part up when it cannot open the folder (its take's caller then opens it and learns why),
// when its take has ended, or when reading ahead stopped before a take asked for a piece of it.
// It closes the folder before it announces the part's end.
//
// Chunks: each reader reads into a ring of its own, and may read a chunk while fewer than the
// ring's size are read and not given back. Its chunks hold only parts it claimed, in the order
// it claimed them, and so in the plan's order; the takes hand the parts on in that order and give
// each chunk back before they ask for the next, so chunks are given back in the order they were
// read: a ring is a count read and a count given back. The reader of the part being taken has
// only that part's chunks left, all of which the take will hand on: it is never kept waiting for
// room for ever, and neither is the take waiting for it. A part given up by its reader was never
// reached by a take: its chunks are the reader's newest, and go back by lowering the count read.
//
// Reading ahead stops at a part whose folder could not be opened for want of descriptors or
// memory, or whose reader ran out of memory: no part not yet begun is begun (each is given up),
// and the readers of later parts that no take has reached give theirs up at their next step. A
// take of a given-up part at or past the stop waits until no reader holds a folder past it, or
// one dropped, so that the caller, which then reads the folders itself, has the descriptors the
// readers had.
//
// A folder may be several parts, ranges of it in order: its take hands on each in turn, and a
// range that no reader read is read by the take's caller, at its turn, as a folder is. A range
// that fails ends the folder's take, which drops the later ranges. Once any reader's read has
// come from the disk, a range's reader that must wait for room first reads the rest of its range
// through, keeping nothing (TFolderSource::Warm), so that every range comes from the disk at
// once; not once a take has reached the range, which then waits for what is kept.
//
// The takes' side is in read_ahead_take.cpp.

#include "platform/posix/folders/read_ahead.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

#include "platform/posix/process/process.h"

namespace tamrisk::platform::posix {

TReadAhead::TReadAhead(TFolderSource& source, std::span<const TFolderPart> plan,
                       TReadAheadSizes sizes, std::size_t readers, TWidening widening)
    : source_(source),
      sizes_(sizes),
      records_(plan.size()),
      stoppedAt_(plan.size()),
      reading_(std::max<std::size_t>(widening.first, 1)) {
  for (std::size_t i = 0; i < plan.size(); ++i) {
    records_[i].part = plan[i];
  }
  readers = std::min(readers, plan.size());
  try {
    if (readers > 0) {
      readers_ = std::vector<TReader>(readers);
      std::size_t chunks = 0;
      for (std::size_t k = 0; k < readers; ++k) {
        readers_[k].sizes.resize(k < reading_ ? sizes.chunks
                                              : std::max<std::size_t>(widening.laterChunks, 1));
        chunks += readers_[k].sizes.size();
      }
      memory_ = NewLargeBlock(chunks * sizes.chunkSize);
      char* at = memory_.get();
      for (TReader& reader : readers_) {
        reader.chunks = std::exchange(at, at + reader.sizes.size() * sizes.chunkSize);
      }
      threads_.reserve(readers);
    }
    for (std::size_t k = 0; k < readers; ++k) {
      threads_.emplace_back([this, k] { Run(k); });
    }
  } catch (const std::bad_alloc&) {
    // No memory for the readers' chunks: the caller reads every folder itself.
  } catch (const std::system_error&) {
    // The readers started make do.
  }
  if (threads_.empty() && !records_.empty()) {
    std::lock_guard lock(mutex_);
    StopReadingAhead(0);  // every take's caller reads its folder itself
  }
}

TReadAhead::~TReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    WakeReaders();
  }
  readersWidenedOrStopping_.notify_all();
  for (std::thread& thread : threads_) {
    thread.join();
  }
}

void TReadAhead::Run(std::size_t reader) {
  LeaveSignalsToTheMainThread();
  std::unique_lock lock(mutex_);
  readersWidenedOrStopping_.wait(lock, [&] { return stopping_ || reader < reading_; });
  while (!stopping_ && stoppedAt_ == records_.size() && claimed_ < records_.size()) {
    const std::size_t index = claimed_++;
    TRecord& record = records_[index];
    if (record.dropped) {
      record.state = TState::kGivenUp;  // its take ended before it was begun: nothing to read
      continue;
    }
    record.state = TState::kReading;
    record.reader = reader;
    record.first = readers_[reader].used;
    readers_[reader].holding = index;
    TState end = TState::kGivenUp;
    TSysResult<TFd> open;
    const bool watching = !fromTheDisk_;  // for blocks read from the disk, the open's too
    try {
      lock.unlock();
      const std::uint64_t blocks = watching ? source_.BlocksRead() : 0;
      open = source_.Open(record.part);
      lock.lock();
      const int err = open.code;
      if (err == 0) {
        end = ReadRecord(lock, index, open.value, blocks);
      } else if (err == EMFILE || err == ENFILE || err == ENOMEM) {
        StopReadingAhead(index);
      }
      // Any other failure is the folder's own: its take's caller opens it and learns what it is.
    } catch (const std::bad_alloc&) {
      // Escaping this thread, it would end the process without a report. Some of the part may
      // have been handed on, so it fails as a read that ran out of memory, and the run with it.
      if (!lock.owns_lock()) {
        lock.lock();
      }
      end = TState::kFailed;
      record.error = ENOMEM;
      StopReadingAhead(index);
    }
    lock.unlock();
    open.value.Reset();  // before the part's end is announced, and not under the lock
    lock.lock();
    readers_[reader].holding = kNone;
    record.state = end;
    pieceReadyOrRecordEnded_.notify_all();
  }
}

// Reads the open folder of the part `index` to its end, or until it is dropped or abandoned or
// the readers are stopped, and says how it ended. Called with the lock held; it is let go around
// each read.
TReadAhead::TState TReadAhead::ReadRecord(std::unique_lock<std::mutex>& lock, std::size_t index,
                                          const TFd& fd, std::uint64_t blocks) {
  TRecord& record = records_[index];
  TReader& reader = readers_[record.reader];
  const auto ended = [&] { return stopping_ || record.dropped || Abandoned(index); };
  const std::size_t ring = reader.sizes.size();
  const auto room = [&] { return reader.used - reader.freed < ring; };
  TReadPlace place(record.part.range);
  // A range whose reads come from the disk, and whose reader must wait for room to read more,
  // is read through once without being kept, so that the disk serves it now, beside the other
  // ranges, rather than when room comes; its entries are then read from the cache.
  bool warmed = !IsPart(record.part.range);
  while (true) {
    reader.chunkFreedOrPartEnded.wait(
        lock, [&] { return ended() || room() || (!warmed && fromTheDisk_ && index >= reached_); });
    if (ended()) {
      break;
    }
    if (!room()) {
      warmed = true;
      lock.unlock();
      const int err = source_.Warm(fd.Get(), place);
      lock.lock();
      if (err != 0 && !ended()) {
        record.error = err;
        return TState::kFailed;
      }
      continue;
    }
    const std::size_t slot = reader.used % ring;
    char* chunk = reader.chunks + slot * sizes_.chunkSize;
    const bool fresh = slot >= reader.prepared;
    reader.prepared = std::max(reader.prepared, slot + 1);
    const bool watching = !fromTheDisk_;
    lock.unlock();
    if (fresh) {
      PrepareMemory(chunk, sizes_.chunkSize);
    }
    const auto [got, err] = source_.Read(fd.Get(), place, std::span(chunk, sizes_.chunkSize));
    const std::uint64_t blocksNow = watching ? source_.BlocksRead() : 0;
    lock.lock();
    if (watching && blocksNow > blocks && !fromTheDisk_) {
      ReadFromTheDisk();
    }
    blocks = blocksNow;
    if (ended()) {
      break;
    }
    if (err != 0 || got == 0) {
      record.error = err;
      return err == 0 ? TState::kRead : TState::kFailed;
    }
    reader.sizes[slot] = got;
    ++reader.used;
    ++record.read;
    pieceReadyOrRecordEnded_.notify_all();
  }
  // Given up. A dropped part's take gave its chunks back; any other's are its reader's newest,
  // none of them handed on.
  if (!record.dropped) {
    reader.used -= record.read - record.handed;
    record.read = record.handed;
  }
  return TState::kGivenUp;
}

// Stops reading ahead at the part `index`: gives up every part not yet begun. The caller holds
// the lock.
void TReadAhead::StopReadingAhead(std::size_t index) {
  stoppedAt_ = std::min(stoppedAt_, index);
  for (std::size_t i = claimed_; i < records_.size(); ++i) {
    records_[i].state = TState::kGivenUp;
  }
  pieceReadyOrRecordEnded_.notify_all();
  WakeReaders();
}

// Whether the reader of the part `index` is to give it up: reading ahead stopped at an earlier
// part, and no take has asked for a piece of it. The caller holds the lock.
bool TReadAhead::Abandoned(std::size_t index) const {
  return stoppedAt_ < index && index >= reached_;
}

// Whether a reader still holds the folder of a part past the one where reading ahead stopped,
// or of one dropped: a folder's take that ends at a failed range drops its later ranges, which
// may lie before the stop. The caller holds the lock.
bool TReadAhead::ReaderHoldsAFolderItNoLongerNeeds() const {
  return std::any_of(readers_.begin(), readers_.end(), [&](const TReader& reader) {
    return reader.holding != kNone &&
           (reader.holding > stoppedAt_ || records_[reader.holding].dropped);
  });
}

void TReadAhead::GiveBack(std::size_t reader, std::size_t count) {
  if (count > 0) {
    readers_[reader].freed += count;
    readers_[reader].chunkFreedOrPartEnded.notify_one();
  }
}

void TReadAhead::WakeReaders() {
  for (TReader& reader : readers_) {
    reader.chunkFreedOrPartEnded.notify_one();
  }
}

void TReadAhead::ReadFromTheDisk() {
  fromTheDisk_ = true;
  reading_ = readers_.size();
  readersWidenedOrStopping_.notify_all();
  WakeReaders();
}

}  // namespace tamrisk::platform::posix
