#include "common/string_list.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tamrisk {

namespace {

// Lengths are stored in 7-bit groups, lowest first; the high bit marks that more follow.
std::size_t LengthSize(std::size_t length) {
  std::size_t size = 1;
  while (length >= 0x80) {
    length >>= 7;
    ++size;
  }
  return size;
}

// Blocks of the standard size that lists have given up, for the next lists of the thread.
std::vector<TLargeBlock>& SpareBlocks() {
  static thread_local std::vector<TLargeBlock> spare;
  return spare;
}

}  // namespace

TStringList::TStringList(std::string_view lineEnd)
    : lineEndSize_(std::min(lineEnd.size(), sizeof lineEnd_)) {
  std::copy_n(lineEnd.begin(), lineEndSize_, lineEnd_);
}

TStringList::TStringList(TStringList&& other) noexcept
    : blocks_(std::move(other.blocks_)),
      current_(std::exchange(other.current_, 0)),
      marks_(std::move(other.marks_)),
      count_(std::exchange(other.count_, 0)),
      lineEndSize_(other.lineEndSize_) {
  std::copy_n(other.lineEnd_, lineEndSize_, lineEnd_);
  other.blocks_.clear();
  other.marks_.clear();
  other.nextIndex_ = 0;
}

void TStringList::Reserve(std::size_t bytes, std::size_t lengthBytes) {
  const std::size_t need = bytes + lengthBytes;
  if (!blocks_.empty() &&
      blocks_[current_].size - blocks_[current_].used - blocks_[current_].lengths >= need) {
    return;
  }
  if (!blocks_.empty()) {
    ++current_;
  }
  // A block left over from before a Clear is reused when the line fits it.
  if (current_ < blocks_.size() && blocks_[current_].size < need) {
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(current_), blocks_.end());
  }
  if (current_ == blocks_.size()) {
    std::vector<TLargeBlock>& spare = SpareBlocks();
    if (need <= kBlockSize && !spare.empty()) {
      blocks_.push_back(TBlock{std::move(spare.back()), kBlockSize, 0, 0});
      spare.pop_back();
    } else {
      TLargeBlock bytes = NewLargeBlock(need);
      const std::size_t size = bytes.get_deleter().size;
      blocks_.push_back(TBlock{std::move(bytes), size, 0, 0});
    }
  }
}

void TStringList::AddSlowly(std::initializer_list<std::string_view> pieces, std::size_t length) {
  const std::size_t lengthBytes = LengthSize(length);
  Reserve(length + lineEndSize_, lengthBytes);
  TBlock& block = blocks_[current_];
  if (count_ % kMarkEvery == 0) {
    marks_.push_back(TPlace{current_, block.used, block.lengths});
  }
  char* out = block.bytes.get() + block.used;
  for (std::string_view piece : pieces) {
    if (!piece.empty()) {
      std::memcpy(out, piece.data(), piece.size());
      out += piece.size();
    }
  }
  std::memcpy(out, lineEnd_, lineEndSize_);
  block.used += length + lineEndSize_;
  for (std::size_t rest = length;; rest >>= 7) {
    *block.LengthAt(block.lengths++) = static_cast<char>((rest & 0x7F) | (rest >= 0x80 ? 0x80 : 0));
    if (rest < 0x80) {
      break;
    }
  }
  ++count_;
}

std::string_view TStringList::ReadAt(TPlace& place) const {
  while (place.length == blocks_[place.block].lengths) {
    place = TPlace{place.block + 1, 0, 0};  // a line never spans two blocks
  }
  const TBlock& block = blocks_[place.block];
  std::size_t length = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*block.LengthAt(place.length++));
    length |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if (byte < 0x80) {
      break;
    }
  }
  const std::string_view line(block.bytes.get() + place.offset, length);
  place.offset += length + lineEndSize_;
  return line;
}

std::string_view TStringList::operator[](std::size_t index) const {
  TPlace place = nextPlace_;
  if (index != nextIndex_ || index == 0) {
    place = marks_[index / kMarkEvery];
    for (std::size_t skip = index % kMarkEvery; skip > 0; --skip) {
      ReadAt(place);
    }
  }
  const std::string_view line = ReadAt(place);
  nextIndex_ = index + 1;
  nextPlace_ = place;
  return line;
}

std::vector<std::string_view> TStringList::Pieces() const {
  std::vector<std::string_view> pieces;
  if (count_ > 0) {
    for (std::size_t i = 0; i <= current_; ++i) {
      if (blocks_[i].used > 0) {
        pieces.emplace_back(blocks_[i].bytes.get(), blocks_[i].used);
      }
    }
  }
  return pieces;
}

void TStringList::Take(TStringList& other) {
  if (count_ == 0 && LineEnd() == other.LineEnd()) {
    std::swap(blocks_, other.blocks_);
    std::swap(current_, other.current_);
    std::swap(marks_, other.marks_);
    std::swap(count_, other.count_);
    nextIndex_ = 0;
  } else {
    for (const std::string_view line : other) {
      Add(line);
    }
  }
  other.Clear();
}

void TStringList::Clear() {
  for (TBlock& block : blocks_) {
    block.used = 0;
    block.lengths = 0;
  }
  current_ = 0;
  marks_.clear();
  count_ = 0;
  nextIndex_ = 0;
}

void TStringList::GiveBack(std::size_t index) {
  TBlock& block = blocks_[index];
  if (block.bytes && block.size == kBlockSize) {
    SpareBlocks().push_back(std::move(block.bytes));
  }
  block.bytes.reset();
}

void TStringList::ReleaseToPool() {
  for (std::size_t i = 0; i < blocks_.size(); ++i) {
    GiveBack(i);
  }
  blocks_.clear();
  blocks_.shrink_to_fit();
  marks_.clear();
  marks_.shrink_to_fit();
  current_ = 0;
  count_ = 0;
  nextIndex_ = 0;
}

}  // namespace tamrisk
