/*
 * Packs lines from a block's front and their lengths from its back, so reading advances two
 * cursors in step. NewLine comes here when its one-byte path does not fit, and LongLength decodes
 * for ReadAt the longer lengths written then. Indexed reads extend a table of places that is
 * meaningful only while the arena keeps its blocks.
 */
#include "common/string_list.h"

#include <new>
#include <utility>

#include "common/errors.h"

namespace tamrisk {

TStringList::TStringList(std::string_view lineEnd)
    : lineEndSize_(std::min(lineEnd.size(), sizeof lineEnd_)) {
  std::copy_n(lineEnd.begin(), lineEndSize_, lineEnd_);
}

TStringList::TStringList(TStringList&& other) noexcept
    : arena_(std::move(other.arena_)),
      count_(std::exchange(other.count_, 0)),
      index_(std::move(other.index_)),
      indexEnd_(std::exchange(other.indexEnd_, TPlace{})),
      indexed_(std::exchange(other.indexed_, 0)),
      lineEndSize_(other.lineEndSize_) {
  std::copy_n(other.lineEnd_, lineEndSize_, lineEnd_);
  other.index_.clear();
}

TStringList::TBlock& TStringList::NewLineSlowly(std::size_t length) try {
  std::size_t lengthBytes = 1;
  for (std::size_t rest = length; rest >= 0x80; rest >>= 7) {
    ++lengthBytes;
  }
  // Reserved before anything is written, so a failed allocation leaves the block's counters
  // untouched. The 2 covers Add, which stores two line end bytes even when fewer count.
  TBlock& block = arena_.Reserve(length + 2 + lengthBytes);
  // A length of 300 is stored as 0xAC, 0x02: 44 with the high bit set, then 2. LongLength rebuilds
  // it as 44 + (2 << 7).
  for (std::size_t rest = length;; rest >>= 7) {
    *block.FromBack(block.back++) = static_cast<char>((rest & 0x7F) | (rest >= 0x80 ? 0x80 : 0));
    if (rest < 0x80) {
      return block;
    }
  }
} catch (const std::bad_alloc&) {
  RaiseIoFailure(kOutOfMemory);
}

std::size_t TStringList::LongLength(const TBlock& block, std::size_t& next, std::size_t first) {
  std::size_t length = first & 0x7F;
  for (int shift = 7;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*block.FromBack(next++));
    length |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if (byte < 0x80) {
      return length;
    }
  }
}

std::string_view TStringList::operator[](std::size_t index) {
  // Every indexed place is that of a line already added, which stays where it is.
  while (index_.size() <= index / kIndexEvery) {
    for (const std::size_t next = index_.size() * kIndexEvery; indexed_ < next; ++indexed_) {
      ReadAt(indexEnd_);
    }
    index_.push_back(indexEnd_);
  }
  TPlace place = index_[index / kIndexEvery];
  for (std::size_t skip = index % kIndexEvery; skip > 0; --skip) {
    ReadAt(place);
  }
  return ReadAt(place);
}

std::vector<std::string_view> TStringList::Pieces() const {
  std::vector<std::string_view> pieces;
  for (std::size_t i = 0; i < arena_.Count(); ++i) {
    // A block can hold only empty lines without a line end, and so no bytes.
    if (arena_[i].front > 0) {
      pieces.emplace_back(arena_[i].bytes.get(), arena_[i].front);
    }
  }
  return pieces;
}

void TStringList::Clear() noexcept {
  arena_.Clear();
  count_ = 0;
  index_.clear();
  indexEnd_ = TPlace{};
  indexed_ = 0;
}

}  // namespace tamrisk
