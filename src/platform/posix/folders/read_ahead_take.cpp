// POSIX (Linux): the read-ahead's takes, which hand each folder's parts on to the caller in the
// plan's order (see read_ahead.cpp for what the readers do).

#include <algorithm>
#include <utility>

#include "platform/posix/folders/read_ahead.h"

namespace tamrisk::platform::posix {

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

TSysResult<TReadAhead::TPiece> TReadAhead::NextPiece(std::size_t index, bool& holding) {
  std::unique_lock lock(mutex_);
  TRecord& record = records_[index];
  reached_ = std::max(reached_, index + 1);
  if (std::exchange(holding, false)) {
    GiveBack(record.reader, 1);
  }
  const auto ready = [&] {
    switch (record.state) {
      case TState::kWaiting:
      case TState::kReading:
        return record.handed < record.read;
      case TState::kGivenUp:
        return index < stoppedAt_ || !ReaderHoldsAFolderItNoLongerNeeds();
      default:
        return true;
    }
  };
  pieceReadyOrRecordEnded_.wait(lock, ready);
  if (record.handed < record.read) {
    const TReader& reader = readers_[record.reader];
    const std::size_t slot = (record.first + record.handed++) % reader.sizes.size();
    holding = true;
    return {TPiece{.kind = TPiece::kEntries,
                   .bytes = std::span<const char>(reader.chunks + slot * sizes_.chunkSize,
                                                  reader.sizes[slot])}};
  }
  switch (record.state) {
    case TState::kRead:
    case TState::kFailed:
      return {TPiece{.kind = TPiece::kEnd}, record.error};
    default:
      return {TPiece{.kind = TPiece::kReadItYourself}};
  }
}

void TReadAhead::EndTake(std::size_t index, std::size_t last, bool holding) {
  std::lock_guard lock(mutex_);
  if (holding) {
    GiveBack(records_[index].reader, 1);
  }
  // In the plan's order, so that each reader's chunks go back in the order they were read.
  for (std::size_t i = index; i <= last; ++i) {
    TRecord& record = records_[i];
    GiveBack(record.reader, record.read - record.handed);
    record.handed = record.read;
    if (record.state == TState::kWaiting || record.state == TState::kReading) {
      record.dropped = true;  // its reader ends it at its next step
      WakeReaders();
    }
  }
}

TReadAhead::TTake::TTake(TTake&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      index_(other.index_),
      last_(other.last_),
      holding_(std::exchange(other.holding_, false)),
      partDone_(other.partDone_) {}

TReadAhead::TTake::~TTake() {
  if (owner_ != nullptr) {
    owner_->EndTake(index_, last_, holding_);
  }
}

TSysResult<TReadAhead::TPiece> TReadAhead::TTake::Next() {
  if (owner_ == nullptr) {
    return {TPiece{.kind = TPiece::kReadItYourself}};
  }
  while (true) {
    // The part is done (the caller has read it, or it was handed on whole): the folder goes on
    // with the next part, or ends.
    if (std::exchange(partDone_, false)) {
      if (index_ == last_) {
        partDone_ = true;
        return {TPiece{.kind = TPiece::kEnd}};
      }
      owner_->EndTake(index_, index_, std::exchange(holding_, false));
      ++index_;
    }
    TSysResult<TPiece> next = owner_->NextPiece(index_, holding_);
    TPiece& piece = next.value;
    if (piece.kind == TPiece::kReadItYourself) {
      partDone_ = true;
      piece.part = &owner_->records_[index_].part;
    } else if (piece.kind == TPiece::kEnd && next.code == 0 && index_ < last_) {
      partDone_ = true;  // read to its end: the next part follows
      continue;
    }
    return next;
  }
}

}  // namespace tamrisk::platform::posix
